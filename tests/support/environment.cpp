/*
 * Keeps the TEST_ENVIRONMENT lines registered during static initialisation and turns them into a
 * gtest filter. environmentFilter first checks that every line names a known suite or case and
 * that every requested environment is named by some line. It then decides for each test whether it
 * runs in the requested environments. The tests that do not run are appended to the caller's
 * filter as negative patterns.
 */
#include "support/environment.h"

#include <set>

namespace stridemark::test {

std::vector<EnvironmentLine>& environmentLines() {
  // A function-local static is built on first use, so registrations from other files' static
  // initialisers find it ready whatever their order.
  static std::vector<EnvironmentLine> lines;
  return lines;
}

bool addEnvironmentLine(const char* test, const char* environment) {
  environmentLines().push_back({test, environment});
  // The result is only there so the macro can use this call to initialise a static bool.
  return true;
}

std::string environmentFilter(const std::string& filter, const std::vector<TestName>& tests,
                              const std::vector<EnvironmentLine>& lines,
                              const std::vector<std::string>& environments,
                              std::string* problem) {
  std::set<std::string> suites;
  std::set<std::string> names;
  for (const TestName& t : tests) {
    suites.insert(t.suite);
    names.insert(t.suite + "." + t.name);
  }
  std::set<std::string> named;
  for (const EnvironmentLine& l : lines) {
    // A line must match a suite or a full "Suite.Case"; a case name alone, or an unknown case of a
    // known suite, is rejected.
    if (!suites.count(l.test) && !names.count(l.test)) {
      *problem = "TEST_ENVIRONMENT(" + l.test + ", " + l.environment + ") names no test";
      return "";
    }
    named.insert(l.environment);
  }
  // No environment is the plain run.
  std::vector<std::string> wanted = environments;
  if (wanted.empty()) wanted.push_back("plain");
  for (const std::string& e : wanted) {
    if (e != "plain" && !named.count(e)) {
      *problem = "no test needs the environment \"" + e + "\"";
      return "";
    }
  }

  // A test needs what its own lines say, or else what its suite's say.
  auto runs = [&](const TestName& t) {
    std::set<std::string> needs;
    // The case's own key is tried first and the loop stops once it yields anything. So
    // Zenity.OpensLink with its own "display" line ignores its suite's "wayland".
    for (const std::string& key : {t.suite + "." + t.name, t.suite}) {
      for (const EnvironmentLine& l : lines) {
        if (l.test == key) needs.insert(l.environment);
      }
      if (!needs.empty()) break;
    }
    for (const std::string& e : wanted) {
      // "plain" also selects every test that has no line at all.
      if (needs.count(e) || (e == "plain" && needs.empty())) return true;
    }
    return false;
  };
  // The tests left out, a whole suite as "Suite.*".
  std::string out;
  for (const std::string& suite : suites) {
    std::string cases;
    bool anyRuns = false;
    for (const TestName& t : tests) {
      if (t.suite != suite) continue;
      if (runs(t)) {
        anyRuns = true;
      } else {
        cases += ":" + suite + "." + t.name;
      }
    }
    // If no case of a suite runs, the whole suite is left out as ":Suite.*". If every case runs,
    // nothing is added.
    out += anyRuns ? cases : cases.empty() ? "" : ":" + suite + ".*";
  }
  if (out.empty()) return filter;
  // gtest's filter: positive patterns, then '-' and the negative ones.
  size_t dash = filter.find('-');
  std::string positive = dash == std::string::npos ? filter : filter.substr(0, dash);
  std::string negative = dash == std::string::npos ? "" : filter.substr(dash + 1);
  if (positive.empty()) positive = "*";
  // Every piece in out starts with ':'. That colon is dropped when it would follow '-' directly:
  // filter "*" with out ":Store.*:Zenity.*" gives "*-Store.*:Zenity.*", while "J*-Json.Writes"
  // keeps it and gives "J*-Json.Writes:Store.*:Zenity.*".
  if (negative.empty()) out.erase(0, 1);
  return positive + "-" + negative + out;
}

}  // namespace stridemark::test
