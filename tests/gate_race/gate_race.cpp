// Races the credential gate across processes and threads.
//
//   gate_race race [WORKERS [ITERATIONS]]
//       Starts WORKERS copies of itself on one fresh lock folder, waits for
//       them and checks what they recorded. Exit status 0 when every check
//       holds; 1 otherwise, with the reasons on stderr and the folder kept.
//   gate_race work RUNDIR INDEX ITERATIONS
//       One worker: two threads, each doing ITERATIONS random connects
//       (snapshot, a short pause, commit) and disconnects.
//
// Every save and remove function appends a line to one journal while the
// gate's lock is held, so the journal is the true order of all changes:
//   D <generation>   a disconnect; the 16 bytes read back from the file
//   S <generation>   a commit that saved, with the snapshot it carried
// Each worker thread also keeps its own log of outcomes:
//   C <generation> ok|refused|error   a connect and its snapshot
//   X ok|error                        a disconnect
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "credentials/gate.h"
#include "race.h"

namespace fs = std::filesystem;
using namespace stridemark;

namespace {

const char* kHex = "0123456789abcdef";

std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}

const std::string zeroHex(32, '0');

bool appendLine(const fs::path& file, const std::string& line) {
  std::FILE* f = std::fopen(file.string().c_str(), "ab");
  if (f == nullptr) return false;
  bool ok = std::fputs((line + "\n").c_str(), f) >= 0;
  return std::fclose(f) == 0 && ok;
}

struct RunPaths {
  fs::path root;
  fs::path gateDir() const { return root / "gate"; }
  fs::path lockFile() const { return gateDir() / "credential.lock"; }
  fs::path journal() const { return root / "journal.txt"; }
  fs::path log(int worker, int thread) const {
    return root / ("worker-" + std::to_string(worker) + "-" + std::to_string(thread) + ".txt");
  }
};

void workThread(const RunPaths& run, int worker, int thread, int iterations,
                std::atomic<bool>& failed) {
  CredentialGate gate{run.gateDir().string()};
  std::mt19937 rng(static_cast<unsigned>(worker * 2 + thread + 1));
  std::vector<std::string> log;
  const Error journalFailed = Error::make("journal");

  for (int i = 0; i < iterations; ++i) {
    if (rng() % 10 < 4) {
      Error err = gate.disconnect(Context(), [&] {
        uint8_t now[16];
        if (!race::peekFirst16(run.lockFile().string(), now)) return journalFailed;
        return appendLine(run.journal(), "D " + hex(now, 16)) ? Error() : journalFailed;
      });
      log.push_back(err ? "X error" : "X ok");
      continue;
    }
    Result<Generation> snap = gate.snapshot(Context());
    if (snap.err) {
      log.push_back("C " + zeroHex + " error");
      continue;
    }
    std::string seen = hex(snap.value.data(), 16);
    // A pause between snapshot and commit, as the key window makes, so that
    // disconnects from elsewhere land in between.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 1500));
    Error err = gate.commit(Context(), snap.value, [&] {
      return appendLine(run.journal(), "S " + seen) ? Error() : journalFailed;
    });
    const char* outcome = err.ok() ? "ok" : err == errDisconnectedDuringSetup ? "refused" : "error";
    log.push_back("C " + seen + " " + outcome);
  }

  std::ofstream out(run.log(worker, thread), std::ios::binary);
  for (const std::string& line : log) out << line << "\n";
  if (!out.flush()) failed = true;
}

int work(const RunPaths& run, int worker, int iterations) {
  std::atomic<bool> failed{false};
  std::thread other(workThread, std::cref(run), worker, 1, iterations, std::ref(failed));
  workThread(run, worker, 0, iterations, failed);
  other.join();
  return failed ? 1 : 0;
}

std::vector<std::string> lines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Checks the journal and the logs; returns the problems found.
std::vector<std::string> verify(const RunPaths& run, int workers) {
  std::vector<std::string> problems;
  auto problem = [&](const std::string& p) {
    if (problems.size() < 20) problems.push_back(p);
  };

  // Replay the journal: the generation each commit carried must be the one
  // the last disconnect wrote, else a disconnect slipped in unnoticed.
  std::string current = zeroHex;
  std::set<std::string> written;
  size_t saves = 0;
  for (const std::string& line : lines(run.journal())) {
    std::string kind = line.substr(0, 2), value = line.size() > 2 ? line.substr(2) : "";
    if (value.size() != 32) {
      problem("journal line malformed: " + line);
    } else if (kind == "D ") {
      if (value == zeroHex || !written.insert(value).second) {
        problem("disconnect did not write a fresh generation: " + value);
      }
      current = value;
    } else if (kind == "S ") {
      ++saves;
      if (value != current) {
        problem("saved with snapshot " + value + " after a disconnect wrote " + current);
      }
    } else {
      problem("journal line malformed: " + line);
    }
  }

  std::map<std::string, size_t> counts;
  for (int w = 0; w < workers; ++w) {
    for (int t = 0; t < 2; ++t) {
      for (const std::string& line : lines(run.log(w, t))) {
        if (line.rfind("X ", 0) == 0) {
          ++counts[line];
          continue;
        }
        std::string value = line.substr(2, 32), outcome = line.size() > 35 ? line.substr(35) : "";
        ++counts["C " + outcome];
        // Torn bytes would read as a value that no disconnect wrote whole.
        if (value != zeroHex && written.count(value) == 0) {
          problem("snapshot read a value never written whole: " + value);
        }
        if (outcome == "refused" && value == current) {
          problem("commit refused although the generation never changed: " + value);
        } else if (outcome == "error") {
          problem("gate failed: " + line);
        }
      }
    }
  }
  if (counts["X error"] != 0) problem("disconnects failed: " + std::to_string(counts["X error"]));
  if (counts["X ok"] != written.size()) problem("disconnect count differs from the journal");
  if (counts["C ok"] != saves) problem("save count differs from the journal");

  Result<Generation> last = CredentialGate{run.gateDir().string()}.snapshot(Context());
  if (last.err || hex(last.value.data(), 16) != current) {
    problem("the file does not hold the last generation written");
  }
  std::printf("gate race: %zu disconnects, %zu saves, %zu refused commits\n", written.size(), saves,
              counts["C refused"]);
  return problems;
}

int raceMain(int workers, int iterations) {
  std::random_device rd;
  RunPaths run{fs::temp_directory_path() / ("stridemark-gate-race-" + std::to_string(rd()))};
  std::error_code ec;
  fs::create_directories(run.root, ec);
  std::string self = race::selfPath();
  if (ec || self.empty()) {
    std::fprintf(stderr, "gate race: cannot prepare %s\n", run.root.string().c_str());
    return 1;
  }

  std::vector<intptr_t> children;
  for (int w = 0; w < workers; ++w) {
    intptr_t child = race::startChild(
        self, {"work", run.root.string(), std::to_string(w), std::to_string(iterations)});
    if (child == -1) {
      std::fprintf(stderr, "gate race: cannot start worker %d\n", w);
      return 1;
    }
    children.push_back(child);
  }
  bool ok = true;
  for (intptr_t child : children) {
    if (race::waitChild(child) != 0) ok = false;
  }
  if (!ok) std::fprintf(stderr, "gate race: a worker failed\n");

  for (const std::string& p : verify(run, workers)) {
    std::fprintf(stderr, "gate race: %s\n", p.c_str());
    ok = false;
  }
  if (ok) {
    fs::remove_all(run.root, ec);
  } else {
    std::fprintf(stderr, "gate race: records kept in %s\n", run.root.string().c_str());
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "race" && args.size() <= 3) {
    int workers = args.size() > 1 ? std::stoi(args[1]) : 4;
    int iterations = args.size() > 2 ? std::stoi(args[2]) : 150;
    return raceMain(workers, iterations);
  }
  if (args.size() == 4 && args[0] == "work") {
    return work(RunPaths{args[1]}, std::stoi(args[2]), std::stoi(args[3]));
  }
  std::fprintf(stderr, "usage: gate_race race [WORKERS [ITERATIONS]]\n");
  return 2;
}
