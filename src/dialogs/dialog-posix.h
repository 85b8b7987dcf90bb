// The Linux dialog programs (dialog-posix.cpp): zenity, or kdialog on KDE
// desktops that have no zenity. Both draw the same three windows and their
// exit statuses are mapped onto the answers the Windows scripts print.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "dialogs/dialogs.h"

namespace stridemark {

struct DialogProgram {
  enum class Kind { Zenity, Kdialog };
  Kind kind = Kind::Zenity;
  std::string path;  // absolute; run as it is, never searched for or run by a shell
};

// zenity ends with status 1 both for Cancel and when GTK cannot open the
// display (its message differs between GTK 3 and GTK 4), so the child is told
// to report Cancel and Esc with this status instead.
inline constexpr int kZenityCancelStatus = 41;

inline constexpr char kZenityPath[] = "/usr/bin/zenity";
inline constexpr char kKdialogPath[] = "/usr/bin/kdialog";

// zenity when canRun says it can be run, else kdialog; nothing when neither.
std::optional<DialogProgram> chooseDialogProgram(
    const std::function<bool(const std::string& path)>& canRun);

// chooseDialogProgram over the executables installed now. dialog() asks it
// afresh for every window.
std::optional<DialogProgram> findDialogProgram();

// dialog() with a given program: the same child rules (no shell, only the
// standard streams, parent-death signal, killed when the context ends) and
// the same answers. Fails without starting anything when no display is named.
DialogRun runDialog(const Context& ctx, DialogKind kind, std::string_view message,
                    const DialogProgram& program);

// What runDialog gives for a child of this program and window that ended so:
// the answer the Windows script would have printed ("key:" and the stdout,
// trimmed; "cancel"; "Yes"; "No"; "" for a message box) with no error when the
// child exited with the status of an answer (0, or the program's Cancel or
// Esc); otherwise errDialogUnavailable with the stdout trimmed. A display
// the toolkit could not open, named on stderr, is never taken for a Cancel.
DialogRun mapDialogExit(DialogProgram::Kind program, DialogKind kind, const ChildExit& exit);

}  // namespace stridemark
