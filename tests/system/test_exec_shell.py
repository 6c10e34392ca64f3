"""The "ZIZ>" debug shell on the module's console, as an operator uses it."""


def test_operator_session_in_the_debug_shell(console):
    c = console("--clock", "scaled", "--scale", "50")
    c.child.sendline("dbgcmd")
    c.expect("Escaping to ZIZ command shell. Use 'dbgexit' to exit.")
    c.child.expect_exact("ZIZ>")
    c.child.sendline("help")
    c.expect("ZIZ Debug Application Command List")
    c.child.expect_exact("ZIZ>")
    for name in ("spy", "wait", "dump", "mod", "exe", "break"):
        assert name in c.child.before
    c.child.sendline("spy")
    c.expect("Key")
    c.expect("ROOT")
    c.child.expect_exact("ZIZ>")
    c.child.sendline("spy 200 1")
    c.expect("spy key not found.")
    c.child.expect_exact("ZIZ>")
    c.child.sendline("wait 1000")
    c.child.expect_exact("ZIZ>")
    c.child.sendline("dump 0 4")
    c.child.expect_exact("ZIZ>")
    assert "ZIZ>" not in c.child.before  # answered, and the shell is still there
    c.child.sendline("dbgexit")
    c.child.expect_exact("-> ")
    assert "tShell" in c.command("i")
