// The target shell: calls debug entry points by name from a registry that
// the subsystems fill at start-up. A line is "name a b", "name a, b" or
// "name(a, b)"; arguments are numbers (decimal, 0x hexadecimal, negative) or
// quoted texts; missing arguments are 0. Only registered names can be called.
#pragma once

#include "os/os_types.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

inline constexpr int OS_SHELL_MAX_ARGS = 10;

// A registered entry: takes the argument words, gives the result word.
using OsShellCall = os_arg_t (*)(const os_arg_t* argv);

// Registers (or replaces) a name. help may be NULL. kinds has one letter per
// parameter: 'n' a number, 't' a text (or 0 for none), 'p' another pointer
// (only 0 can be typed); an argument of the wrong kind is refused, so a
// typed number never becomes a pointer the entry point follows.
void osShellRegister(const char* name, OsShellCall call, const char* help, const char* kinds);

namespace os_shell_detail {
template <typename T>
T fromWord(os_arg_t w) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(w);
  } else {
    return static_cast<T>(w);
  }
}
template <typename R>
os_arg_t toWord(R r) {
  if constexpr (std::is_pointer_v<R>) {
    return reinterpret_cast<os_arg_t>(r);
  } else {
    return static_cast<os_arg_t>(r);
  }
}
template <typename T>
constexpr char kindOf() {
  using U = std::remove_cv_t<std::remove_pointer_t<T>>;
  if constexpr (!std::is_pointer_v<T>) {
    static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "shell arguments are words");
    return 'n';
  } else if constexpr (std::is_same_v<U, char>) {
    return 't';
  } else {
    return 'p';
  }
}
template <auto F, typename Sig>
struct Thunk;
template <auto F, typename R, typename... A>
struct Thunk<F, R (*)(A...)> {
  static_assert(sizeof...(A) <= OS_SHELL_MAX_ARGS, "too many arguments for the shell");
  static constexpr char kinds[] = {kindOf<A>()..., '\0'};
  template <std::size_t... I>
  static os_arg_t invoke(const os_arg_t* argv, std::index_sequence<I...> /*unused*/) {
    if constexpr (std::is_void_v<R>) {
      F(fromWord<A>(argv[I])...);
      return 0;
    } else {
      return toWord<R>(F(fromWord<A>(argv[I])...));
    }
  }
  static os_arg_t call(const os_arg_t* argv) {
    return invoke(argv, std::index_sequence_for<A...>{});
  }
};
} // namespace os_shell_detail

// Registers a function of integer and pointer parameters under a name;
// the arguments are converted to the function's own types.
template <auto F>
void osShellAdd(const char* name, const char* help = nullptr) {
  using T = os_shell_detail::Thunk<F, decltype(F)>;
  osShellRegister(name, &T::call, help, T::kinds);
}

// Runs one shell line; prints the result as "value = N = 0xN".
// Gives 0, or -1 for a line that could not be parsed or an unknown name.
int osShellExecute(const char* line);
// The shell task's body: prompt, read a line from fd, run it. A line longer
// than 255 characters is refused whole. The end of input of a terminal
// (Ctrl-D) does not end it; input that can never come again (a closed pipe,
// a hung-up line) does.
void osShellLoop(int inFd);
// Spawns "tShell" on the console's standard input.
STATUS osShellStart();
