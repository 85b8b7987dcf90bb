// Collaborators for an in-process server that answer at once and reach
// nothing outside the process: Garmin answers nothing, the saved key is
// "key", the key window and the Yes/No question fail or decline, saves and
// removals succeed, and today is 2026-12-16. A test replaces the members it
// watches:
//
//   Collaborators with = test::fakeCollaborators();
//   with.readKey = [&](const Context&) -> Result<std::string> { return saved; };
//   auto server = buildServer(std::move(with));
#pragma once

#include <string>

#include "tools/catalogue.h"

namespace stridemark::test {

inline Collaborators fakeCollaborators() {
  return Collaborators{
      .client = [](const Context&, const HttpRequest&) { return HttpResult{}; },
      .readKey = [](const Context&) -> Result<std::string> { return std::string("key"); },
      .connection =
          DesktopConnection{
              .gate = CredentialGate{"/nonexistent/stridemark-fake"},
              .prompt = [](const Context&) -> Result<std::string> {
                return Error::make("no dialog");
              },
              .confirm = [](const Context&) -> Result<bool> { return false; },
              .save = [](const Context&, const std::string&) { return Error(); },
              .remove = [](const Context&) { return Error(); },
              .prepare = [](const Context&) {},
          },
      .today = [] { return std::string("2026-12-16"); },
  };
}

}  // namespace stridemark::test
