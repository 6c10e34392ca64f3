// The trace facility: filter, line format, lost lines and the key table.
#include "exec_fixture.h"
#include "mvx_internal.h"
#include "mvx_spy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using exec_test::console;
using exec_test::g_sysSpyLevel;
using exec_test::runExec;

namespace {

// 1970-01-02 13:45:07.089 on the module's clock.
void setClock() {
  // The full day of 86400 seconds only moves the date, which the trace lines do not print. The
  // 89000000 ns are the [089] of the expected stamp.
  const timespec ts{86400 + 13 * 3600 + 45 * 60 + 7, 89000000};
  osTimeOfDaySet(&ts);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping hits would be counted
  // separately.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

TEST(ExecSpy, LineFormatIsTimeColonTextCrLf) {
  runExec([] {
    setClock();
    g_sysSpyLevel = 0;
    const uint16_t key = ql_spy_table_add_entry("TEST", INFO, 0);
    EXPECT_EQ(Xspy(key, MINOR, "hello %d", 42), MVX_OK);
    // The "XSPY" task does the printing, so the delay lets it run before the console is read.
    // Every later check of printed lines needs the same pause.
    taskDelay(1);
    EXPECT_EQ(console(), "13:45:07[089] : hello 42\r\n");

    // a message longer than the block is cut and still ends the line
    const std::string longText(300, 'x');
    Xspy(key, MINOR, "%s", longText.c_str());
    taskDelay(1);
    const std::string out = console();
    // The stamp and colon take 16 characters, 233 of the 300 follow, and CR LF brings the line to
    // 251. The stamp is 2 ms past the first because one tick went by.
    EXPECT_EQ(out, "13:45:07[091] : " + std::string(233, 'x') + "\r\n");

    // without the system filter, entry and event lines are marked
    g_sysSpyLevel = 6;
    // Level 6 silences Xspy altogether, as the filter test below shows, so these lines prove that
    // Xspy_p does not consult the system level. The mark depends on the line's level: four dots
    // for ENTER, two for EVENT, none for MINOR.
    Xspy_p(key, ENTER, "in");
    Xspy_p(key, EVENT, "ev");
    Xspy_p(key, MINOR, "minor");
    taskDelay(1);
    EXPECT_EQ(console(), "13:45:07[093] : ....in\r\n"
                         "13:45:07[093] : ..ev\r\n"
                         "13:45:07[093] : minor\r\n");
  });
}

TEST(ExecSpy, FilterBySystemLevelKeyLevelAndLineLevel) {
  struct Case {
    uint8_t system;
    uint32_t keyLevel;
    uint32_t line;
    bool printed;
  };
  // The system level works as a switch here, not as a threshold: at 5 a MINOR line (3) still
  // prints, while 6 and 7 silence even FATAL (5). The key's level is the threshold, so EVENT (2)
  // fails against MINOR (3).
  const Case cases[] = {
      {6, INFO, FATAL, false},  // system off: nothing at all
      {7, INFO, FATAL, false},  // above off as well
      {5, MINOR, EVENT, false}, // below the key's level
      {5, MINOR, MINOR, true},  // at it
      {0, MINOR, MAJOR, true},  // above it
      {0, INFO, OFF, false},    // level 6 is never printed
  };
  for (const Case& c : cases) {
    runExec([&c] {
      const uint16_t key = ql_spy_table_add_entry("FILT", c.keyLevel, 0);
      g_sysSpyLevel = c.system;
      // A filtered line and an invalid key both give MVX_OK, so the return code cannot tell a
      // caller whether anything was printed.
      EXPECT_EQ(Xspy(key, c.line, "line"), MVX_OK);
      EXPECT_EQ(Xspy(MX_SPY_KEYS, FATAL, "no such key"), MVX_OK);
      taskDelay(1);
      // The clock is not set in this test, so the search starts after the time stamp.
      EXPECT_EQ(console().find(" : line\r\n") != std::string::npos, c.printed)
          << "system " << int{c.system} << " key " << c.keyLevel << " line " << c.line;
    });
  }
}

TEST(ExecSpy, LinesLostForWantOfBlocksAreCountedBeforeTheNextLine) {
  runExec([] {
    g_sysSpyLevel = 0;
    taskLock(); // "XSPY" prints nothing meanwhile
    // The pool has 400 blocks and the queue takes 800 lines, so with the printing task locked out
    // it is the blocks that run out first.
    for (int n = 0; n < 400; ++n) {
      ASSERT_EQ(Xspy(0, FATAL, "line %d", n), MVX_OK);
    }
    // Running out of blocks is not reported to the caller: the result is still MVX_OK and only the
    // discard counter shows the loss.
    EXPECT_EQ(Xspy(0, FATAL, "lost"), MVX_OK);
    EXPECT_EQ(Xspy(0, FATAL, "lost too"), MVX_OK);
    EXPECT_EQ(zizSpyDiscardCount, 2U);
    taskUnlock();
    taskDelay(1);
    std::string out = console();
    EXPECT_EQ(count(out, "\r\n"), 400U);
    EXPECT_EQ(out.find("lost"), std::string::npos);
    // The loss is not announced with the lines already waiting. The notice comes with the next
    // line that gets a block, which also sets the counter back to 0.
    EXPECT_EQ(out.find("discarded"), std::string::npos);
    Xspy(0, FATAL, "after");
    taskDelay(1);
    out = console();
    // The notice is exactly 38 characters long with a one-digit count, and it ends in a bare line
    // feed instead of CR LF.
    EXPECT_EQ(out.substr(0, 38), "********** - 2 SPY messages discarded\n");
    EXPECT_NE(out.find(" : after\r\n"), std::string::npos);
    EXPECT_EQ(zizSpyDiscardCount, 0U);
  });
}

// A line block of someone else's, in the trace queue.
struct ForeignLine {
  uint32_t lost = 0;
  // The same block is posted hundreds of times and read only after the lock is released, so it has
  // static storage and must not change meanwhile.
  char text[8] = "f\r\n";
} g_foreign;

TEST(ExecSpy, LineLostOnAFullQueueIsCountedAndItsBlockFreed) {
  runExec([] {
    g_sysSpyLevel = 0;
    uint32_t q = 0;
    ASSERT_EQ(XqIdentify("SPYQ", &q), MVX_OK);
    uint32_t seg = 0;
    uint32_t pool = 0;
    XsegIdentify("DGSG", &seg);
    XpIdentify("DGSG", seg, &pool);
    taskLock();
    // 800 wait in the queue (one more is already handed to "XSPY")
    int posted = 0;
    while (XqPost(q, mvxHandle(&g_foreign)) == MVX_OK) {
      ++posted;
    }
    EXPECT_EQ(posted, 801);
    // Here a block was available but the post failed, and unlike a shortage of blocks this does
    // reach the caller as an error.
    EXPECT_EQ(Xspy(0, FATAL, "lost"), MVX_QUEUE_FULL);
    EXPECT_EQ(zizSpyDiscardCount, 1U);
    uint32_t free = 0;
    XpInquiry(pool, &free);
    // The foreign lines took nothing from the pool, so all 400 blocks must be free; 399 would mean
    // that the refused line kept its block.
    EXPECT_EQ(free, 400U);
    taskUnlock();
    taskDelay(1);
    EXPECT_EQ(count(console(), "f\r\n"), 801U);
    Xspy(0, FATAL, "after");
    taskDelay(1);
    const std::string out = console();
    EXPECT_EQ(out.substr(0, 38), "********** - 1 SPY messages discarded\n") << out;
    EXPECT_NE(out.find(" : after\r\n"), std::string::npos);
  });
}

TEST(ExecSpy, KeysAreRegisteredUnderTheirOwnUpperCaseCopy) {
  runExec([] {
    char caller[] = "cm";
    const uint16_t cm = ql_spy_table_add_entry("CM", MINOR, 0);
    EXPECT_EQ(cm, 2U); // after "All Keys" and "ROOT"
    // Names match whatever their case, and registering a known name again gives its existing key
    // instead of a new one.
    EXPECT_EQ(ql_spy_table_add_entry(caller, INFO, 0), cm);
    EXPECT_STREQ(caller, "cm"); // the caller's text is left alone
    EXPECT_STREQ(ql_spy_get_name(cm), "CM");
    EXPECT_EQ(ql_spy_table_add_entry("root", INFO, 0), 1U);
    // Key 0 doubles as the failure result, for an empty name here and for a full table or an
    // unknown name below.
    EXPECT_EQ(ql_spy_table_add_entry("", INFO, 0), 0U);
    EXPECT_EQ(SpyKeyFromName("Cm"), cm);
    EXPECT_EQ(SpyKeyFromName("nothing"), 0U);
    EXPECT_EQ(SpyKeyFromName("all keys"), 0U); // looked up from 1 on

    // 72 keys fit beyond the first two, then the table is full
    for (int n = 3; n < 74; ++n) {
      const std::string name = "K" + std::to_string(n);
      // With "CM" at 2, these 71 names take keys 3 to 73 in order, without gaps.
      ASSERT_EQ(ql_spy_table_add_entry(name.c_str(), EVENT, 0), n);
    }
    EXPECT_EQ(ql_spy_table_add_entry("FULL", EVENT, 0), 0U);
    // A full table still answers for a name it already holds.
    EXPECT_EQ(ql_spy_table_add_entry("K73", EVENT, 0), 73U);
    EXPECT_EQ(SpyKeyFromName("FULL"), 0U);

    // invalid keys touch nothing
    EXPECT_EQ(ql_spy_table_set_entry(MX_SPY_KEYS, INFO), 0U);
    EXPECT_EQ(ql_spy_get_name(MX_SPY_KEYS), nullptr);
    EXPECT_EQ(MXSpyKeyInfo(MX_SPY_KEYS), nullptr);
    EXPECT_EQ(XspyGetLevel(1000), OFF);
    EXPECT_EQ(XspySetLevel(1000, INFO), MVX_OK);
  });
}

TEST(ExecSpy, LevelsSetForAllAndBackToTheirRegistration) {
  runExec([] {
    const uint16_t a = ql_spy_table_add_entry("AAA", EVENT, 0);
    const uint16_t b = ql_spy_table_add_entry("BBB", MAJOR, 0);
    // Setting key 0 sets every registered key as well as key 0 itself.
    XspySetLevel(0, INFO);
    for (const uint32_t k : {0U, 1U, uint32_t{a}, uint32_t{b}}) {
      EXPECT_EQ(XspyGetLevel(k), INFO) << k;
    }
    EXPECT_EQ(ql_spy_table_set_entry(b, FATAL), b);
    EXPECT_EQ(XspyGetLevel(b), FATAL);
    // Key 10 is within the table's range but was never registered, and that is refused just like a
    // number out of range.
    EXPECT_EQ(ql_spy_table_set_entry(10, FATAL), 0U); // no key there
    ql_spy_reset_levels();
    // The reset undoes both the common INFO and the later FATAL on b, so each key must remember
    // the level it was registered with.
    EXPECT_EQ(XspyGetLevel(0), MINOR);
    EXPECT_EQ(XspyGetLevel(a), EVENT);
    EXPECT_EQ(XspyGetLevel(b), MAJOR);

    struct Name {
      const char* text;
      int level;
    };
    const Name names[] = {{"info", 0},  {"Enter", 1},     {"EVENT", 2}, {"minor", 3},
                          {"MAJOR", 4}, {"xxfatalxx", 5}, {"off", 6},   {"bogus", -1}};
    for (const Name& n : names) {
      // The level name is found in any case and also inside a longer text, as "xxfatalxx" shows;
      // -1 means no level name was found.
      EXPECT_EQ(SpyLevelFromName(n.text), n.level) << n.text;
    }
    EXPECT_STREQ(MXSpyLevelsDesc(MINOR)->description, "Minor Unexpected Event");
    // A level past the last one still gives an entry with an empty description, so the result can
    // be dereferenced.
    EXPECT_STREQ(MXSpyLevelsDesc(7)->description, "");
  });
}

TEST(ExecSpy, TableDisplay) {
  runExec([] {
    ql_spy_table_add_entry("dhcpc", EVENT, 0);
    console();
    ql_spy_table_display();
    // The listing starts at key 1, so "All Keys" has no row, and the name shows in its stored
    // upper-case form.
    EXPECT_EQ(console(),
              "----- ----------------  ------------------------  ------------------------\r\n"
              "      Key               Level                     Destination         \r\n"
              "----- ----------------  ------------------------  ------------------------\r\n"
              "(  1) ROOT              Minor Unexpected Event    dbgPort                 \r\n"
              "(  2) DHCPC             Normal Event              dbgPort                 \r\n");
  });
}

} // namespace
