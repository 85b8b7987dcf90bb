// Peak memory and time of json::parse on the widest inputs of one message:
// each shape below filled up to the 16 MiB limit of one message.
//
//   cmake --preset linux -B build/bench -DSTRIDEMARK_BENCH=ON -DSTRIDEMARK_TESTS=OFF
//   ninja -C build/bench json_memory
//   build/bench/bench/json_memory            every shape, each in a child process
//   build/bench/bench/json_memory SHAPE      one shape, in this process
//
// Linux only: the peak comes from VmHWM in /proc/self/status, reset just
// before the parse (clear_refs), so the figure is the text plus whatever
// reading it costs. "extra" is the peak less the memory in use before the
// parse, over the text's size; the time covers reading and freeing.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "json/value.h"

namespace {

constexpr size_t kLimit = 16777216;

// Repeats item, separated by commas, inside open and close, as many times
// as fit the limit.
std::string fill(const std::string& open, const std::string& item, const std::string& close) {
  std::string out = open;
  size_t room = kLimit - open.size() - close.size();
  size_t count = (room + 1) / (item.size() + 1);
  out.reserve(open.size() + count * (item.size() + 1) + close.size());
  for (size_t i = 0; i < count; ++i) {
    if (i) out += ',';
    out += item;
  }
  return out + close;
}

// Names that differ, each as short as the count allows.
std::string distinctNames() {
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
  std::string out = "{";
  for (size_t i = 0;; ++i) {
    std::string name;
    size_t n = i;
    do {
      name.push_back(kDigits[n % 64]);
      n /= 64;
    } while (n > 0);
    std::string member = (i ? ",\"" : "\"") + name + "\":0";
    if (out.size() + member.size() + 1 > kLimit) break;
    out += member;
  }
  return out + "}";
}

// Chains of arrays 999 deep (with the outer one, the limit of 1000).
std::string deepChains() {
  std::string chain = std::string(999, '[') + std::string(999, ']');
  return fill("[", chain, "]");
}

// A balanced tree of arrays of two, with 0 at the leaves.
std::string pairs() {
  std::string tree = "0";
  while (tree.size() * 2 + 3 <= kLimit) tree = "[" + tree + "," + tree + "]";
  return tree;
}

struct Shape {
  const char* name;
  std::function<std::string()> make;
};

const Shape kShapes[] = {
    {"array-of-0", [] { return fill("[", "0", "]"); }},
    {"array-of-empty-arrays", [] { return fill("[", "[]", "]"); }},
    {"array-of-empty-objects", [] { return fill("[", "{}", "]"); }},
    {"array-of-empty-strings", [] { return fill("[", "\"\"", "]"); }},
    {"array-of-[0]", [] { return fill("[", "[0]", "]"); }},
    {"array-of-{\"\":0}", [] { return fill("[", "{\"\":0}", "]"); }},
    {"array-of-8-byte-strings", [] { return fill("[", "\"abcdefgh\"", "]"); }},
    {"array-of-8-digit-numbers", [] { return fill("[", "12345678", "]"); }},
    {"array-of-escaped-strings", [] { return fill("[", "\"\\n\\u00e9\"", "]"); }},
    {"deep-chains", deepChains},
    {"pairs", pairs},
    {"object-distinct-names", distinctNames},
    {"object-k0000000-names",
     [] {
       std::string out = "{";
       char member[32];
       for (int i = 0;; ++i) {
         int n = std::snprintf(member, sizeof member, "%s\"k%07d\":0", i ? "," : "", i);
         if (out.size() + static_cast<size_t>(n) + 1 > kLimit) break;
         out.append(member, static_cast<size_t>(n));
       }
       return out + "}";
     }},
    {"object-one-name", [] { return fill("{", "\"a\":0", "}"); }},
    {"one-escaped-string",
     [] {
       std::string body;
       while (body.size() + 2 + 2 <= kLimit) body += "\\n";
       return "\"" + body + "\"";
     }},
    {"one-string-of-invalid-utf8", [] { return "\"" + std::string(kLimit - 2, '\xff') + "\""; }},
};

long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0 && line[n] == ':') return std::stol(line.substr(n + 1));
  return -1;
}

int runShape(const Shape& shape) {
  std::string text = shape.make();
  text.shrink_to_fit();
  std::ofstream("/proc/self/clear_refs") << "5";
  long before = statusKiB("VmRSS");
  auto start = std::chrono::steady_clock::now();
  bool ok;
  {
    stridemark::json::Value v;
    ok = stridemark::json::parse(text, v);
  }
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  long peak = statusKiB("VmHWM");
  double mib = text.size() / 1048576.0;
  std::printf("%-26s %5.1f MiB  peak %6.1f MiB  extra %5.2fx  %6.0f ms%s\n", shape.name, mib,
              peak / 1024.0, (peak - before) / 1024.0 / mib, ms, ok ? "" : "  NOT READ");
  std::fflush(stdout);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    for (const Shape& shape : kShapes)
      if (std::strcmp(shape.name, argv[1]) == 0) return runShape(shape);
    std::fprintf(stderr, "unknown shape %s\n", argv[1]);
    return 2;
  }
  int failed = 0;
  for (const Shape& shape : kShapes) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) _exit(runShape(shape));
    int status = 0;
    waitpid(pid, &status, 0);
    failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  return failed ? 1 : 0;
}
