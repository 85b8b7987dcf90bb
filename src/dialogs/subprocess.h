// Runs one child program to its end and collects what it wrote
// (subprocess-posix.cpp / subprocess-windows.cpp). Every dialog window is
// such a child; the runner knows nothing of windows or answers.
//
// The child gets no console and no input (stdin reads as empty), its stdout
// and stderr are collected apart, and it inherits nothing else of ours: no
// other descriptor or handle, none of our environment beyond what the caller
// lists. It does not outlive us: on Linux it gets SIGKILL when the thread
// that started it ends, on Windows it is in a job that kills it when our
// last handle to the job closes. What the child itself starts (a browser
// opened from a window's link) is left alone: on Windows it leaves the job.
//
// The wait ends when the child ends, not when its output streams do: a
// process it started may hold them open for good. Whatever the child wrote
// before it ended is collected. On Linux only the child's own bytes are
// kept (the streams are unix sockets that name each writer's process), so a
// child must write its output itself, not through a program it starts
// (`exec` in a shell script keeps the process); on Windows every writer's
// bytes up to the child's end are kept.
//
// Thread rules: runChild blocks the calling thread until the child has
// ended. Several threads may run children at once, each its own. The
// context may be cancelled from any thread. On Linux runChild puts SIGCHLD
// back to its default action when it finds it ignored (a host may start us
// so, and the setting survives exec): with SIGCHLD ignored the kernel reaps
// children itself and how one ended is lost. Nothing else in the program
// may rely on SIGCHLD being ignored.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace stridemark {

struct ChildCommand {
  std::string path;  // absolute; run as it is, never searched for or run by a shell
  // The child's arguments, its name first. On Windows they are joined into
  // one command line, each quoted by quoteWindowsArgument (subprocess-windows.h), so
  // that CommandLineToArgvW gives them back unchanged.
  std::vector<std::string> arguments;
  // The child's whole environment, "NAME=value" each, in this order. On
  // Windows each is WTF-8 (core/utf16-windows.h), so that an inherited
  // variable that is not valid Unicode reaches the child unchanged.
  std::vector<std::string> environment;
};

// How a child that ran ended.
struct ChildExit {
  bool exited = false;  // ended by itself; false when a signal (not ours) ended it
  int code = 0;         // its exit status (Windows: the exit code), when exited
  std::string out;      // everything it wrote to stdout, as written
  std::string errText;  // everything it wrote to stderr
};

// The most a child may write to each of its two streams. A window's answer
// is a line; more than this is no answer and would only fill our memory.
inline constexpr size_t kChildOutputLimit = 1 << 20;

extern const Error errChildNotStarted;
extern const Error errChildOutputTooLong;
extern const Error errChildLost;

// Starts command and waits for the child to end. On success the child's
// end and its output. On failure one of:
//   errChildNotStarted     the program could not be started (missing, not
//                          executable, no resources); nothing ran;
//   errContextCanceled     the context was cancelled: the child was killed
//                          at once (nothing is started when it already was);
//   errChildOutputTooLong  it wrote more than kChildOutputLimit bytes to a
//                          stream: it was killed when that was seen;
//   errChildLost           waiting for it failed: it was killed.
// The output of a failed run is not handed back. Every child started has
// been waited for by the time runChild returns.
Result<ChildExit> runChild(const Context& ctx, const ChildCommand& command);

}  // namespace stridemark
