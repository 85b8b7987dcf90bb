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

}  // namespace stridemark
