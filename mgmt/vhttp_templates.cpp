// The texts of the embedded pages. Each value slot of a template is the
// placeholder word (APP_PLACEHOLDER_WORD), in the order its filler writes
// the values; the word appears nowhere else. The pages need nothing from
// outside the module: style and scripts are inline, the banner is ours.
#include "mgmt_internal.h"

#include "app/app.h"

// Builds the HTML of the management pages as compile-time strings and lists them in three parallel
// tables: name, text and slot count, matched by index. The macros rely on adjacent string literals
// being joined, so each page becomes one constant. The browser carries the flow: the login form
// posts to index.html, which frames setnetwork.html, and the notice pages lead onward by form
// post, link, button or timer. Adding, removing or moving a slot changes the order the filler must
// follow, and adding or removing one also changes the page's number in vhttp_page_slots.
#define AOM_SLOT "novalue"

namespace {
// Recursion lets the comparison run at compile time. The first difference ends it through the
// short circuit, so neither string is read past its terminator: "ab" against "abc" compares '\0'
// with 'c' at the third step and gives false.
constexpr bool sameText(const char* a, const char* b) {
  return *a == *b && (*a == '\0' || sameText(a + 1, b + 1));
}
// The slot word is spelled out here as a literal and defined again in the app header. If only one
// of the two were changed, the filler's word would no longer occur in the pages, so the build
// stops instead.
static_assert(sameText(AOM_SLOT, APP_PLACEHOLDER_WORD), "the templates' slots are the placeholder word");
} // namespace

// Shared head of every page: the title, the style, the banner and heading.
#define AOM_HEAD(title)                                                                          \
  "<!DOCTYPE html>\n"                                                                            \
  "<html lang=\"en\">\n"                                                                         \
  "<head>\n"                                                                                     \
  "<meta charset=\"utf-8\">\n"                                                                   \
  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"                   \
  "<title>" title "</title>\n"                                                                   \
  "<style>\n"                                                                                    \
  "body{font-family:sans-serif;margin:0;background:#eef1f5;color:#1c2733}\n"                     \
  "header{background:#1d3557;color:#fff;padding:0 0 .5em 0}\n"                                   \
  "header img{display:block;max-width:100%;height:auto}\n"                                       \
  "h1{font-size:1.3em;margin:.4em 1em 0 1em}\n"                                                  \
  "h2{font-size:1em;background:#457b9d;color:#fff;padding:.3em .6em;margin:1.2em 0 .4em 0}\n"     \
  "main{max-width:60em;margin:1em auto;padding:0 1em}\n"                                         \
  "table{border-collapse:collapse}\n"                                                            \
  "th,td{padding:.25em .5em;text-align:left}\n"                                                  \
  "input[type=text],input[type=password],input:not([type]){width:11em}\n"                        \
  ".conn{color:#2a9d8f;font-weight:bold}\n"                                                      \
  ".err{color:#b00020;font-weight:bold}\n"                                                       \
  ".buttons{margin:1.5em 0}\n"                                                                   \
  "button{min-width:7em;padding:.3em 1em;margin-right:.5em}\n"                                   \
  "</style>\n"                                                                                   \
  "</head>\n"                                                                                    \
  "<body oncontextmenu=\"return false\">\n"                                                      \
  "<header><img src=\"images/top.jpg\" alt=\"IP AOM\" width=\"480\" height=\"64\">"              \
  "<h1>" title "</h1></header>\n"                                                                \
  "<main>\n"

// Closes the main, body and html elements that AOM_HEAD opens, so the two are used as a pair.
// kIndex uses neither, because it writes its own complete document.
#define AOM_TAIL "</main>\n</body>\n</html>\n"

// A page that offers the log-in again, by its button or after a minute.
#define AOM_RELOGIN(title, text, button)                                                         \
  AOM_HEAD(title)                                                                                \
  "<p>" text "</p>\n"                                                                            \
  "<p class=\"buttons\"><button type=\"button\" " button                                         \
  " onclick=\"top.location.href='relog_in.html'\">GO TO LOG-IN</button></p>\n"                   \
  "<script>setTimeout(function(){top.location.href='relog_in.html';},60000);</script>\n"         \
  AOM_TAIL

namespace {

// The target _top makes the answer to the log-in replace the whole window, not just a frame. If
// this page is itself loaded inside the frame, the script sends the top window to the page's own
// address; there top equals self, so the jump does not repeat. Submitting is stopped at the first
// failed check, in the order empty ID, empty password, more than 32 characters, and the reason
// appears in formerror. The 32 stands in both maxlength attributes and in the script, and the
// three must agree.
constexpr char kLogin[] =
    AOM_HEAD("IP-AOM LOGIN")
    "<form id=\"login\" method=\"post\" action=\"index.html\" target=\"_top\">\n"
    "<table>\n"
    "<tr><th><label for=\"loginid\">ID</label></th>"
    "<td><input id=\"loginid\" name=\"loginid\" maxlength=\"32\" autocomplete=\"username\"></td></tr>\n"
    "<tr><th><label for=\"login_passwd\">PASSWORD</label></th>"
    "<td><input id=\"login_passwd\" type=\"password\" name=\"login_passwd\" maxlength=\"32\" "
    "autocomplete=\"current-password\"></td></tr>\n"
    "</table>\n"
    "<p id=\"formerror\" class=\"err\" role=\"alert\"></p>\n"
    "<p class=\"buttons\"><button type=\"submit\" name=\"login_ok\" value=\"LOGIN\">LOGIN</button></p>\n"
    "</form>\n"
    "<script>\n"
    "if (window.top !== window.self) { window.top.location.href = window.self.location.href; }\n"
    "var form = document.getElementById('login');\n"
    "document.getElementById('loginid').focus();\n"
    "form.addEventListener('submit', function (e) {\n"
    "  var id = form.loginid.value, pw = form.login_passwd.value, why = '';\n"
    "  if (id.length === 0) { why = 'Enter the ID.'; }\n"
    "  else if (pw.length === 0) { why = 'Enter the password.'; }\n"
    "  else if (id.length > 32 || pw.length > 32) { why = 'ID and password have at most 32 characters.'; }\n"
    "  if (why) { e.preventDefault(); document.getElementById('formerror').textContent = why; }\n"
    "});\n"
    "</script>\n"
    AOM_TAIL;

// Only a full-size frame around setnetwork.html. The pages bring their own banner and heading from
// AOM_HEAD, so this one leaves AOM_HEAD out to avoid showing them twice. Links and forms without a
// target stay inside the frame, while those using top or _top replace this document as well.
constexpr char kIndex[] =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<title>IP AOM</title>\n"
    "<style>html,body{margin:0;height:100%;overflow:hidden}"
    "iframe{border:0;width:100%;height:100%;display:block}</style>\n"
    "</head>\n"
    "<body oncontextmenu=\"return false\">\n"
    "<iframe name=\"main\" src=\"setnetwork.html\" title=\"IP AOM NETWORK CONFIGURATION\"></iframe>\n"
    "</body>\n"
    "</html>\n";

// One server row: address, the "Connected" marker, ID, password and port.
#define AOM_SERVER_ROW(label, ip, id, pw, port)                                                  \
  "<tr><th>" label "</th>"                                                                       \
  "<td><input name=\"" ip "\" value=\"" AOM_SLOT "\" maxlength=\"15\"></td>"                     \
  "<td class=\"conn\">" AOM_SLOT "</td>"                                                         \
  "<td><input name=\"" id "\" value=\"" AOM_SLOT "\" maxlength=\"10\"></td>"                     \
  "<td><input type=\"password\" name=\"" pw "\" value=\"" AOM_SLOT "\" maxlength=\"10\" "        \
  "autocomplete=\"off\"></td>"                                                                   \
  "<td><input name=\"" port "\" value=\"" AOM_SLOT "\" maxlength=\"10\"></td></tr>\n"

// Takes two slots, first for "Not Use" and then for "Use". Both sit where an attribute of the
// option goes, so the text put there must be an attribute such as selected, or nothing. Both have
// to be filled even though one option is chosen. The values 0 and 1 are what inUse() in the page
// script tests.
#define AOM_USE(name)                                                                            \
  "<select name=\"" name "\"><option value=\"0\" " AOM_SLOT ">Not Use</option>"                  \
  "<option value=\"1\" " AOM_SLOT ">Use</option></select>"

// Takes eight slots in rising order, one per option, so the slot for priority 5 is the sixth. The
// range 0 to 7 is what the three priority bits of a VLAN tag can hold. As in AOM_USE, each slot is
// an attribute position and each one counts.
#define AOM_PRIORITY(name)                                                                       \
  "<select name=\"" name "\">"                                                                   \
  "<option value=\"0\" " AOM_SLOT ">0</option><option value=\"1\" " AOM_SLOT ">1</option>"       \
  "<option value=\"2\" " AOM_SLOT ">2</option><option value=\"3\" " AOM_SLOT ">3</option>"       \
  "<option value=\"4\" " AOM_SLOT ">4</option><option value=\"5\" " AOM_SLOT ">5</option>"       \
  "<option value=\"6\" " AOM_SLOT ">6</option><option value=\"7\" " AOM_SLOT ">7</option>"       \
  "</select>"

// refresh() disables the fields that the chosen mode does not use, and browsers leave disabled
// fields out of the post, so the receiver must cope with their absence. problem() depends on the
// pressed button: upgrade checks just the upgrade server, restart checks nothing, save checks
// servers, static addresses, 802.1x and upgrade server. A browser without e.submitter gets the
// save checks. secret() lets the eight asterisks of MASK through, which word() would refuse. A
// port may be 0x plus 8 digits, 10 characters, which matches its maxlength. Rows 2 to 4 may have
// an empty address, the first may not.
constexpr char kSetNetwork[] =
    AOM_HEAD("IP AOM NETWORK CONFIGURATION")
    "<form id=\"net\" method=\"post\" action=\"setnetwork.html\" data-mode=\"" AOM_SLOT
    "\" data-lanvlan=\"" AOM_SLOT "\" data-pcvlan=\"" AOM_SLOT "\" data-dot1x=\"" AOM_SLOT "\">\n"
    "<h2>SYSTEM INFORMATION</h2>\n"
    "<table>\n"
    "<tr><th></th><th>SERVER IP</th><th></th><th>ID</th><th>PASSWORD</th><th>PORT</th></tr>\n"
    AOM_SERVER_ROW("Server", "server_ip_addr", "phone_id", "phone_pw", "aom_port")
    AOM_SERVER_ROW("2nd", "multi_serv1_ipaddr", "multi_serv1_id", "multi_serv1_pw", "multi_serv1_port")
    AOM_SERVER_ROW("3rd", "multi_serv2_ipaddr", "multi_serv2_id", "multi_serv2_pw", "multi_serv2_port")
    AOM_SERVER_ROW("4th", "multi_serv3_ipaddr", "multi_serv3_id", "multi_serv3_pw", "multi_serv3_port")
    "</table>\n"
    "<h2>NETWORK</h2>\n"
    "<table>\n"
    "<tr><th>MAC ADDRESS</th><td id=\"mac\">" AOM_SLOT "</td></tr>\n"
    "<tr><th>CONNECTION MODE</th><td>"
    "<label><input type=\"radio\" name=\"network_mode\" value=\"static\" " AOM_SLOT "> Static IP</label> "
    "<label><input type=\"radio\" name=\"network_mode\" value=\"dhcp\" " AOM_SLOT "> DHCP</label></td></tr>\n"
    "<tr><th>IP ADDRESS</th><td><input name=\"network_ip_address\" value=\"" AOM_SLOT "\" maxlength=\"15\"></td></tr>\n"
    "<tr><th>SUBNET MASK</th><td><input name=\"network_subnet_mask\" value=\"" AOM_SLOT "\" maxlength=\"15\"></td></tr>\n"
    "<tr><th>DEFAULT GATEWAY</th><td><input name=\"network_gateway_address\" value=\"" AOM_SLOT "\" maxlength=\"15\"></td></tr>\n"
    "</table>\n"
    "<h2>VLAN</h2>\n"
    "<table>\n"
    "<tr><th></th><th></th><th>ID [2 ~ 4094]</th><th>PRIORITY</th></tr>\n"
    "<tr><th>AOM</th><td>" AOM_USE("h2l_vlan_enable") "</td>"
    "<td><input name=\"h2l_vlan_id\" value=\"" AOM_SLOT "\" maxlength=\"4\"></td>"
    "<td>" AOM_PRIORITY("h2l_vlan_priority") "</td></tr>\n"
    "<tr><th>PHONE</th><td>" AOM_USE("p2l_vlan_enable") "</td>"
    "<td><input name=\"p2l_vlan_id\" value=\"" AOM_SLOT "\" maxlength=\"4\"></td>"
    "<td>" AOM_PRIORITY("p2l_vlan_priority") "</td></tr>\n"
    "<tr><th>PHONE'S PC PORT</th><td></td>"
    "<td><input name=\"pc_vlan_p2l_id\" value=\"" AOM_SLOT "\" maxlength=\"4\"></td><td></td></tr>\n"
    "</table>\n"
    "<h2>802.1x</h2>\n"
    "<table>\n"
    "<tr><th>802.1x</th><td>" AOM_USE("k_8021x") "</td></tr>\n"
    "<tr><th>ID</th><td><input name=\"k_8021x_id\" value=\"" AOM_SLOT "\" maxlength=\"10\"></td></tr>\n"
    "<tr><th>PASSWORD</th><td><input type=\"password\" name=\"k_8021x_pw\" value=\"" AOM_SLOT
    "\" maxlength=\"10\" autocomplete=\"off\"></td></tr>\n"
    "</table>\n"
    "<h2>UPGRADE</h2>\n"
    "<table>\n"
    "<tr><th>S/W VERSION</th><td id=\"version\">" AOM_SLOT "</td></tr>\n"
    "<tr><th>SERVER IP</th><td><input name=\"img_upgrade_addr\" value=\"" AOM_SLOT "\" maxlength=\"95\"></td></tr>\n"
    "</table>\n"
    "<p id=\"formerror\" class=\"err\" role=\"alert\"></p>\n"
    "<p class=\"buttons\">"
    "<button type=\"submit\" name=\"network_cmd_ok\" value=\"SAVE\">SAVE</button>"
    "<button type=\"submit\" name=\"upgrade_cmd_ok\" value=\"Upgrade Start\">Upgrade Start</button>"
    "<button type=\"submit\" name=\"restart_cmd\" value=\"ReStart\">ReStart</button></p>\n"
    "</form>\n"
    "<script>\n"
    "var form = document.getElementById('net');\n"
    "var MASK = '********';\n"
    "function field(n) { return form.elements[n]; }\n"
    "function isStatic() { return field('network_mode')[0].checked; }\n"
    "function inUse(n) { return field(n).value === '1'; }\n"
    "function refresh() {\n"
    "  ['network_ip_address', 'network_subnet_mask', 'network_gateway_address'].forEach(function (n) {\n"
    "    field(n).disabled = !isStatic(); });\n"
    "  ['h2l', 'p2l'].forEach(function (p) {\n"
    "    field(p + '_vlan_id').disabled = !inUse(p + '_vlan_enable');\n"
    "    field(p + '_vlan_priority').disabled = !inUse(p + '_vlan_enable'); });\n"
    "  field('k_8021x_id').disabled = !inUse('k_8021x');\n"
    "  field('k_8021x_pw').disabled = !inUse('k_8021x');\n"
    "}\n"
    "form.addEventListener('change', refresh);\n"
    "refresh();\n"
    "function address(v) { return /^[0-9.-]{1,15}$/.test(v); }\n"
    "function word(v) { return /^[A-Za-z0-9-]{0,10}$/.test(v); }\n"
    "function secret(v) { return v === MASK || word(v); }\n"
    "function port(v) { return /^(0[xX])?[0-9A-Fa-f-]{0,8}$/.test(v); }\n"
    "function upgradeServer(v) { return /^[0-9.-]{1,15}(\\/[A-Za-z0-9_.\\/-]{0,31})?$/.test(v); }\n"
    "function problem(which) {\n"
    "  var up = field('img_upgrade_addr').value;\n"
    "  if (which === 'upgrade_cmd_ok') { return upgradeServer(up) ? '' : 'Enter the upgrade server IP.'; }\n"
    "  if (which !== 'network_cmd_ok') { return ''; }\n"
    "  var rows = [['server_ip_addr', 'phone_id', 'phone_pw', 'aom_port', true],\n"
    "              ['multi_serv1_ipaddr', 'multi_serv1_id', 'multi_serv1_pw', 'multi_serv1_port', false],\n"
    "              ['multi_serv2_ipaddr', 'multi_serv2_id', 'multi_serv2_pw', 'multi_serv2_port', false],\n"
    "              ['multi_serv3_ipaddr', 'multi_serv3_id', 'multi_serv3_pw', 'multi_serv3_port', false]];\n"
    "  for (var i = 0; i < rows.length; i++) {\n"
    "    var r = rows[i], ip = field(r[0]).value;\n"
    "    if ((r[4] || ip !== '') && !address(ip)) { return 'Check the server IP address ' + (i + 1) + '.'; }\n"
    "    if (!word(field(r[1]).value) || !secret(field(r[2]).value)) {\n"
    "      return 'IDs and passwords: at most 10 letters, digits or -.'; }\n"
    "    if (!port(field(r[3]).value)) { return 'Ports: at most 8 hexadecimal digits or -.'; }\n"
    "  }\n"
    "  if (isStatic()) {\n"
    "    var a = ['network_ip_address', 'network_subnet_mask', 'network_gateway_address'];\n"
    "    for (var j = 0; j < a.length; j++) { if (!address(field(a[j]).value)) {\n"
    "      return 'Check the IP address, subnet mask and default gateway.'; } }\n"
    "  }\n"
    "  if (!word(field('k_8021x_id').value) || !secret(field('k_8021x_pw').value)) {\n"
    "    return '802.1x ID and password: at most 10 letters, digits or -.'; }\n"
    "  if (!upgradeServer(up)) { return 'Enter the upgrade server IP.'; }\n"
    "  return '';\n"
    "}\n"
    "form.addEventListener('submit', function (e) {\n"
    "  var which = e.submitter ? e.submitter.name : 'network_cmd_ok';\n"
    "  var why = problem(which);\n"
    "  if (why) { e.preventDefault(); document.getElementById('formerror').textContent = why; }\n"
    "});\n"
    "</script>\n"
    AOM_TAIL;

// Both buttons submit the same form, and a browser sends just the name of the one pressed, so
// aom_restart or aom_cancel in the body tells the receiver which was chosen. The names must
// therefore stay different.
constexpr char kConfirmRestart[] =
    AOM_HEAD("IP-AOM RESTART")
    "<form method=\"post\" action=\"confirm_restart.html\">\n"
    "<p>Restart the IP AOM now? New settings take effect after the restart.</p>\n"
    "<p class=\"buttons\"><button type=\"submit\" name=\"aom_restart\" value=\"OK\">OK</button>"
    "<button type=\"submit\" name=\"aom_cancel\" value=\"CANCEL\">CANCEL</button></p>\n"
    "</form>\n"
    AOM_TAIL;

// The link carries target _top because this page can be shown inside the frame of kIndex; without
// it the log-in would open within the frame. There is no timer, so the page stays until the user
// follows the link.
constexpr char kInformRestart[] =
    AOM_HEAD("IP-AOM RESTART")
    "<p>The configuration was changed and the IP AOM restarts now.</p>\n"
    "<p>Log in again with the new information once it is back.</p>\n"
    "<p><a href=\"relog_in.html\" target=\"_top\">GO TO LOG-IN</a></p>\n"
    AOM_TAIL;

// The first slot names the faulty item and the second shows the rejected value, so swapping the
// rows would swap the texts as well. Both slots are element content, not attributes, so what is
// filled in there is parsed as HTML. BACK posts to ipaddr_error.html instead of linking to the
// settings page, which leaves the next step to the receiver.
constexpr char kIpAddrError[] =
    AOM_HEAD("IP-AOM NOTIFICATION")
    "<form method=\"post\" action=\"ipaddr_error.html\">\n"
    "<p class=\"err\">An invalid IP address was found.</p>\n"
    "<table>\n"
    "<tr><th>ITEM</th><td id=\"item\">" AOM_SLOT "</td></tr>\n"
    "<tr><th>IP ADDRESS</th><td id=\"value\">" AOM_SLOT "</td></tr>\n"
    "</table>\n"
    "<p class=\"buttons\"><button type=\"submit\" name=\"aom_ip_error\" value=\"BACK\">BACK</button></p>\n"
    "</form>\n"
    AOM_TAIL;

// The last argument is pasted into the button tag between type and onclick, so it has to be
// complete attributes; here it gives the button its name. The timer and the button both act on
// top, which takes the user out of the frame.
constexpr char kReLogin[] =
    AOM_RELOGIN("IP-AOM LOGIN REQUIRED", "The web client lost its connection to the IP AOM. Log in again.",
                "name=\"aom_go_login\"");

// One text covers both the idle time-out and a failed log-in, so the page does not reveal which of
// them happened. The 5 minutes are plain text here, not derived from a constant, and have to be
// edited by hand if the limit changes.
constexpr char kRetryLogin[] =
    AOM_RELOGIN("IP-AOM LOGIN REQUIRED",
                "There was no input for 5 minutes, or the log-in failed. Log in again.",
                "name=\"aom_retry_login\"");

// Returns to the settings page by itself after 5000 ms, or at once with the button. Both use
// location rather than top.location, so only the frame changes and the surrounding index page
// stays. The button has type button and no form around it, so nothing is posted.
constexpr char kUpgradeFail[] =
    AOM_HEAD("IP-AOM UPGRADE START FAIL")
    "<p class=\"err\">An upgrade runs already, or the upgrade could not be started.</p>\n"
    "<p class=\"buttons\"><button type=\"button\" name=\"aom_back\" "
    "onclick=\"location.href='setnetwork.html'\">BACK</button></p>\n"
    "<script>setTimeout(function(){location.href='setnetwork.html';},5000);</script>\n"
    AOM_TAIL;

// After 1000 ms the script moves on to upgrade_wait.html. It uses location.replace, which puts no
// new entry in the history, so the Back button does not return to this page. The key handler stops
// a reload by F5 while the page is up. The slots are the boot line first, then the main line.
constexpr char kUpgrade[] =
    AOM_HEAD("IP-AOM UPGRADING")
    "<p>The software is being upgraded. Do not switch the IP AOM off.</p>\n"
    "<table>\n"
    "<tr><td id=\"boot\">" AOM_SLOT "</td></tr>\n"
    "<tr><td id=\"main\">" AOM_SLOT "</td></tr>\n"
    "</table>\n"
    "<script>\n"
    "document.addEventListener('keydown', function (e) { if (e.key === 'F5') { e.preventDefault(); } });\n"
    "setTimeout(function(){location.replace('upgrade_wait.html');},1000);\n"
    "</script>\n"
    AOM_TAIL;

// Has the same two slots in the same order as kUpgrade, boot before main. Unlike that page it has
// no timer: it waits for a button, and upgrade_restart or upgrade_cancel in the post tells the
// receiver which one was pressed.
constexpr char kUpgradeComplete[] =
    AOM_HEAD("IP-AOM UPGRADE COMPLETED")
    "<form method=\"post\" action=\"upgrade_complete.html\">\n"
    "<p>The upgrade has ended. The new software runs after a restart.</p>\n"
    "<table>\n"
    "<tr><td id=\"boot\">" AOM_SLOT "</td></tr>\n"
    "<tr><td id=\"main\">" AOM_SLOT "</td></tr>\n"
    "</table>\n"
    "<p class=\"buttons\"><button type=\"submit\" name=\"upgrade_restart\" value=\"Restart\">Restart</button>"
    "<button type=\"submit\" name=\"upgrade_cancel\" value=\"Cancel\">Cancel</button></p>\n"
    "</form>\n"
    AOM_TAIL;

// Built like kIpAddrError, with the item in the first slot and the rejected value in the second.
// The script of kSetNetwork does not test VLAN IDs, so a wrong one is reported after the post,
// through this page. The limits 2 and 4094 are written as text here and in the VLAN table heading
// of that form, so a changed range needs both edited.
constexpr char kVlanIdError[] =
    AOM_HEAD("IP-AOM NOTIFICATION")
    "<form method=\"post\" action=\"vlanid_error.html\">\n"
    "<p class=\"err\">A wrong VLAN_ID was found: valid only 2 ~ 4094.</p>\n"
    "<table>\n"
    "<tr><th>ITEM</th><td id=\"item\">" AOM_SLOT "</td></tr>\n"
    "<tr><th>VLAN_ID</th><td id=\"value\">" AOM_SLOT "</td></tr>\n"
    "</table>\n"
    "<p class=\"buttons\"><button type=\"submit\" name=\"aom_vlanid_error\" value=\"BACK\">BACK</button></p>\n"
    "</form>\n"
    AOM_TAIL;

// BACK is a plain jump to the settings page within the frame and posts nothing. In contrast to
// kUpgradeFail there is no timer, so the message stays until the user has acted on it.
constexpr char kSaveFail[] =
    AOM_HEAD("IP-AOM NOTIFICATION")
    "<p class=\"err\">The settings could not be stored. Nothing was changed by this save.</p>\n"
    "<p class=\"buttons\"><button type=\"button\" name=\"aom_back\" "
    "onclick=\"location.href='setnetwork.html'\">BACK</button></p>\n"
    AOM_TAIL;

} // namespace

// The position in this list is the page's index in the two tables below too: index 2 is
// setnetwork.html, kSetNetwork and 59 slots. A new page needs an entry at the same position in all
// three and a larger VHTTP_PAGES. Too many entries fail to compile, but too few do not: the
// missing ones silently become null pointers or 0.
const char* const vhttp_page_names[VHTTP_PAGES] = {
    "log_in.html",       "index.html",           "setnetwork.html",   "confirm_restart.html",
    "inform_restart.html", "ipaddr_error.html",  "re_login.html",     "retry_login.html",
    "upgrade_fail.html", "upgrade.html",         "upgrade_complete.html", "vlanid_error.html",
    "save_fail.html",
};

// The entries point straight at the constant arrays above, which live as long as the program. The
// texts are read-only, so filling the slots has to happen in a copy or while sending, not in
// place.
const char* const vhttp_page_texts[VHTTP_PAGES] = {
    kLogin,       kIndex,   kSetNetwork,      kConfirmRestart, kInformRestart,
    kIpAddrError, kReLogin, kRetryLogin,      kUpgradeFail,    kUpgrade,
    kUpgradeComplete, kVlanIdError, kSaveFail,
};

// Counted by hand, since nothing here checks them against the texts. The 59 of setnetwork.html are
// 4 form attributes, 4 server rows of 5, the MAC address, 2 mode buttons, 3 addresses, 2 VLAN rows
// of 11 (2 for use, 1 ID, 8 priorities), the PC port ID, 4 for 802.1x, the version and the upgrade
// server: 4+20+1+2+3+22+1+4+1+1.
const int vhttp_page_slots[VHTTP_PAGES] = {0, 0, 59, 0, 0, 2, 0, 0, 0, 2, 2, 2, 0};
