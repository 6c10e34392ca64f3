// The target shell.
#include "os/shell.h"

#include "os/console.h"
#include "os/host.h"
#include "os/kernel.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Reads command lines and calls the function registered under each line's first word.
// osShellRegister fills a map guarded by g_regM; osShellExecute parses a line, looks the name up,
// checks the arguments and makes the call with the lock released. osShellLoop feeds it lines until
// the input ends for good, and osShellStart registers the built-in entries before it spawns the
// task that runs this loop. Text arguments are pointers into the parsed line's own storage, so
// they last only until osShellExecute returns.
struct Entry {
  OsShellCall call;
  std::string help;
  std::string kinds;
};

// Touch the map only with g_regM held. Its order by name is also the order in which help prints.
std::map<std::string, Entry>& registry() {
  static std::map<std::string, Entry> r;
  return r;
}
OsCountedMutex<std::mutex> g_regM;
using RegGuard = std::lock_guard<OsCountedMutex<std::mutex>>;

// Longest line the shell runs; a longer one is refused whole, as the "ZIZ>"
// shell does, so that no cut part of it runs as a command.
constexpr int kLineMax = 255;

// When error is not empty the other fields may be half filled and must not be used. On success
// words has OS_SHELL_MAX_ARGS entries, padded with zeros, while isText has one per argument given.
struct Parsed {
  std::string name;
  std::vector<os_arg_t> words;
  std::vector<bool> isText; // per argument, in order
  std::vector<std::string> texts; // storage behind text arguments
  std::string error;
};

bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

void skipBlanks(const char*& p) {
  while (*p == ' ' || *p == '\t') {
    ++p;
  }
}

// Leaves p where it was on failure, so that parseLine can quote the whole word in its message. A
// minus wraps in 32 bits: -1 gives 0xFFFFFFFF.
bool parseNumber(const char*& p, os_arg_t& out) {
  const char* s = p;
  bool neg = false;
  if (*s == '-') {
    neg = true;
    ++s;
  }
  int base = 10;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  }
  // strtoull would itself take blanks or a sign here, so a digit is required first; this refuses
  // "--5" and a bare "0x".
  if (std::isxdigit(static_cast<unsigned char>(*s)) == 0 ||
      (base == 10 && std::isdigit(static_cast<unsigned char>(*s)) == 0)) {
    return false;
  }
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s, &end, base);
  // Refuses "12ab" as well as values over 32 bits; strtoull returns its maximum on overflow, which
  // fails the same test.
  if (isNameChar(*end) || v > 0xFFFFFFFFULL) {
    return false;
  }
  const auto w = static_cast<uint32_t>(v);
  out = static_cast<os_arg_t>(neg ? static_cast<uint32_t>(0U - w) : w);
  p = end;
  return true;
}

bool parseText(const char*& p, std::string& out) {
  ++p; // opening quote
  while (*p != '\0' && *p != '"') {
    char c = *p++;
    if (c == '\\' && *p != '\0') {
      const char e = *p++;
      // Other escaped characters stand for themselves, so \" puts a quote in the text.
      c = e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
    }
    out.push_back(c);
  }
  if (*p != '"') {
    return false;
  }
  ++p;
  return true;
}

Parsed parseLine(const char* line) {
  Parsed r;
  const char* p = line;
  skipBlanks(p);
  if (!isNameStart(*p)) {
    r.error = "syntax error";
    return r;
  }
  while (isNameChar(*p)) {
    r.name.push_back(*p++);
  }
  skipBlanks(p);
  const bool paren = *p == '(';
  if (paren) {
    ++p;
  }
  // Holds indexes rather than pointers, because texts may move its strings as it grows.
  std::vector<std::pair<bool, size_t>> args; // text?, index
  for (;;) {
    skipBlanks(p);
    if (*p == '\0' || (paren && *p == ')')) {
      break;
    }
    // Inside parentheses a comma is required between arguments; without them blanks are enough and
    // a comma is optional.
    if (!args.empty()) {
      if (*p == ',') {
        ++p;
        skipBlanks(p);
      } else if (paren) {
        r.error = "syntax error";
        return r;
      }
    }
    os_arg_t w = 0;
    if (*p == '"') {
      std::string t;
      if (!parseText(p, t)) {
        r.error = "unterminated text";
        return r;
      }
      r.texts.push_back(std::move(t));
      args.emplace_back(true, r.texts.size() - 1);
    } else if (parseNumber(p, w)) {
      r.words.push_back(w);
      args.emplace_back(false, r.words.size() - 1);
    } else {
      std::string word;
      while (*p != '\0' && *p != ' ' && *p != '\t' && *p != ',' && *p != ')') {
        word.push_back(*p++);
      }
      r.error = "undefined symbol: " + word;
      return r;
    }
    if (args.size() > OS_SHELL_MAX_ARGS) {
      r.error = "too many arguments";
      return r;
    }
  }
  if (paren) {
    if (*p != ')') {
      r.error = "syntax error";
      return r;
    }
    ++p;
    skipBlanks(p);
  }
  if (*p != '\0' && *p != ';') {
    r.error = "syntax error";
    return r;
  }
  // texts are stable now: build the argument words in order
  std::vector<os_arg_t> words(OS_SHELL_MAX_ARGS, 0);
  // The pointers survive the return, as moving the vector keeps its strings in place; a copy of
  // the result would still point into the original's texts.
  for (size_t i = 0; i < args.size(); ++i) {
    words[i] = args[i].first ? reinterpret_cast<os_arg_t>(r.texts[args[i].second].c_str())
                             : r.words[args[i].second];
  }
  r.words = std::move(words);
  for (const auto& a : args) {
    r.isText.push_back(a.first);
  }
  return r;
}

// Checks each argument against the entry point's parameter kinds.
std::string checkKinds(const Parsed& r, const std::string& kinds) {
  // kinds has one letter per parameter, so its length is the most arguments allowed; fewer are
  // fine and arrive as 0.
  if (r.isText.size() > kinds.size()) {
    return "too many arguments";
  }
  for (size_t n = 0; n < r.isText.size(); ++n) {
    // A plain 0 may stand for a null pointer: with kinds "nt", f(1, 0) is accepted but f(1, 5)
    // gives "argument 2 must be a text".
    const bool zero = !r.isText[n] && r.words[n] == 0;
    if (kinds[n] == 'n' && r.isText[n]) {
      return "argument " + std::to_string(n + 1) + " must be a number";
    }
    if (kinds[n] == 't' && !r.isText[n] && !zero) {
      return "argument " + std::to_string(n + 1) + " must be a text";
    }
    if (kinds[n] == 'p' && !zero) {
      return "argument " + std::to_string(n + 1) + " cannot be given here";
    }
  }
  return {};
}

int help() {
  // printed from a copy: the output may wait on a full telnet socket, and
  // the registry's lock must not be held meanwhile
  std::vector<std::pair<std::string, std::string>> rows;
  {
    RegGuard g(g_regM);
    for (const auto& [name, e] : registry()) {
      rows.emplace_back(name, e.help);
    }
  }
  for (const auto& [name, text] : rows) {
    osPrintf("%-24s %s\n", name.c_str(), text.c_str());
  }
  return 0;
}

// After an end of input: true when more input can still come (a terminal
// after Ctrl-D), false when it never can (a closed pipe, a hung-up line).
bool inputGoesOn(int fd) {
  if (isatty(fd) == 0) {
    return false;
  }
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) >= 0 && (p.revents & (POLLHUP | POLLNVAL)) == 0;
}

int shellTask(os_arg_t fd, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
              os_arg_t, os_arg_t) {
  osShellLoop(static_cast<int>(fd));
  return 0;
}

} // namespace

// A name registered again replaces its earlier entry. Null kinds become an empty string, which
// means that the entry takes no arguments.
void osShellRegister(const char* name, OsShellCall call, const char* help, const char* kinds) {
  if (name == nullptr || call == nullptr) {
    return;
  }
  RegGuard g(g_regM);
  registry()[name] = Entry{call, help != nullptr ? help : "", kinds != nullptr ? kinds : ""};
}

// Returns 0 for a blank or '#' line and for a call made, whatever that call returns; -1 means that
// the line was refused and nothing was called.
int osShellExecute(const char* line) {
  if (line == nullptr) {
    return -1;
  }
  const char* p = line;
  skipBlanks(p);
  if (*p == '\0' || *p == '#') {
    return 0;
  }
  Parsed r = parseLine(line);
  if (!r.error.empty()) {
    osPrintf("%s\n", r.error.c_str());
    return -1;
  }
  // The entry is copied out so that the lock is free during the call: help takes the same lock.
  OsShellCall call = nullptr;
  std::string kinds;
  {
    RegGuard g(g_regM);
    auto it = registry().find(r.name);
    if (it != registry().end()) {
      call = it->second.call;
      kinds = it->second.kinds;
    }
  }
  if (call == nullptr) {
    osPrintf("undefined symbol: %s\n", r.name.c_str());
    return -1;
  }
  const std::string bad = checkKinds(r, kinds);
  if (!bad.empty()) {
    osPrintf("%s: %s\n", r.name.c_str(), bad.c_str());
    return -1;
  }
  const os_arg_t v = call(r.words.data());
  osPrintf("value = %d = 0x%x\n", static_cast<int>(v), static_cast<unsigned>(v));
  return 0;
}

void osShellLoop(int inFd) {
  char line[kLineMax + 2]; // room for one character more than a line may have
  for (;;) {
    osPuts("-> ");
    const int len = osReadLine(inFd, line, sizeof line);
    if (len < 0) {
      osPuts("\n");
      // Ctrl-D on the console is not the end of the shell while the module runs
      if (inputGoesOn(inFd)) {
        continue;
      }
      return;
    }
    // A length of 256 is enough to show that a line is too long; one of exactly 255 still runs.
    if (len > kLineMax) {
      osPrintf("line too long (at most %d characters), ignored\n", kLineMax);
      continue;
    }
    osShellExecute(line);
  }
}

STATUS osShellStart() {
  osShellAdd<&help>("help", "list the shell's entry points");
  osShellAdd<&i>("i", "list the tasks");
  osShellAdd<&tt>("tt", "show a task and where it waits");
  return taskSpawn("tShell", 1, 0, 20000, shellTask, STDIN_FILENO) == ERROR ? ERROR : OK;
}
