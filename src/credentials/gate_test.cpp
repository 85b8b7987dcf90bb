/*
 * Tests the credential gate against a real lock file in a temporary folder. Each GateTest points a
 * gate at a fresh nested folder and counts calls to save and remove through Recorder. The cases
 * cover creation on first use, passing errors through, the generation rules (disconnect renews it,
 * commit refuses a stale snapshot and leaves the value alone), short and long files, the order of
 * checks under cancellation, and unusable folders. They also check that a held lock makes a second
 * handle or a gate call wait. The threaded tests sleep for a fixed time only to give a broken lock
 * the chance to show.
 */
#include "credentials/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace stridemark {
namespace {

namespace fs = std::filesystem;

const Generation zero{};

// Copies at most 16 bytes and leaves the rest zero, so a file's head can be compared with what
// readGeneration returns.
Generation firstSixteen(const std::string& bytes) {
  Generation g{};
  for (size_t i = 0; i < g.size() && i < bytes.size(); ++i) g[i] = uint8_t(bytes[i]);
  return g;
}

// Records the calls of the gate's save and remove functions and answers
// with an injected error.
struct Recorder {
  int calls = 0;
  Error answer;
  // The lambda captures this, so each call counts on the fixture's Recorder and returns whatever
  // answer holds at call time.
  std::function<Error()> fn() {
    return [this] {
      ++calls;
      return answer;
    };
  }
};

class GateTest : public testing::Test {
 protected:
  test::TempDir tmp{"gate"};
  // The folder is nested two levels below the temporary root, so the first snapshot must create
  // the missing parents as well.
  fs::path folder = tmp.path / "Tovarine" / "Stridemark";
  fs::path lockPath = folder / "credential.lock";
  CredentialGate gate{folder.string()};
  Recorder save, remove;
};

TEST_F(GateTest, FirstSnapshotCreatesFolderAndEmptyFileWithZeroGeneration) {
  Result<Generation> snap = gate.snapshot(Context());
  ASSERT_TRUE(snap.err.ok());
  EXPECT_EQ(snap.value, zero);
  EXPECT_TRUE(fs::is_directory(folder));
  ASSERT_TRUE(fs::is_regular_file(lockPath));
  EXPECT_EQ(fs::file_size(lockPath), 0u);

  EXPECT_TRUE(gate.commit(Context(), snap.value, save.fn()).ok());
  EXPECT_EQ(save.calls, 1);
  // Commit only reads the generation; the file stays empty until a disconnect writes one.
  EXPECT_EQ(fs::file_size(lockPath), 0u);  // a save leaves the file alone
}

TEST_F(GateTest, PassesTheGuardedErrorsOnUnchanged) {
  Error failed = Error::make("the store said no");
  save.answer = failed;
  remove.answer = failed;
  // With no file yet, zero equals the generation read, so save runs and its own error comes back
  // as it is.
  EXPECT_EQ(gate.commit(Context(), zero, save.fn()), failed);
  EXPECT_EQ(gate.disconnect(Context(), remove.fn()), failed);
  EXPECT_EQ(gate.locked(Context(), [&](LockFile&) { return failed; }), failed);
}

TEST_F(GateTest, LockedHandsOverTheOpenFile) {
  fs::create_directories(folder);
  // 19 bytes: only the first 16 form the generation, and a longer file is still accepted.
  test::writeAll(lockPath, "0123456789abcdefXYZ");
  Generation seen{};
  Error err = gate.locked(Context(), [&](LockFile& file) {
    Result<Generation> r = readGeneration(file);
    seen = r.value;
    return r.err;
  });
  ASSERT_TRUE(err.ok());
  EXPECT_EQ(seen, firstSixteen("0123456789abcdef"));
}

TEST_F(GateTest, DisconnectBetweenSnapshotAndCommitRefusesTheCommit) {
  Result<Generation> snap = gate.snapshot(Context());
  ASSERT_TRUE(snap.err.ok());
  ASSERT_TRUE(gate.disconnect(Context(), remove.fn()).ok());
  EXPECT_EQ(remove.calls, 1);
  // A disconnect on an empty file writes exactly the 16 generation bytes.
  EXPECT_EQ(fs::file_size(lockPath), 16u);

  EXPECT_EQ(gate.commit(Context(), snap.value, save.fn()), errDisconnectedDuringSetup);
  EXPECT_EQ(save.calls, 0);
}

TEST_F(GateTest, CommitsLeaveTheGenerationSoOverlappingConnectsBothSave) {
  ASSERT_TRUE(gate.disconnect(Context(), remove.fn()).ok());
  Result<Generation> first = gate.snapshot(Context());
  Result<Generation> second = gate.snapshot(Context());
  ASSERT_TRUE(first.err.ok() && second.err.ok());

  EXPECT_TRUE(gate.commit(Context(), first.value, save.fn()).ok());
  EXPECT_TRUE(gate.commit(Context(), second.value, save.fn()).ok());
  EXPECT_EQ(save.calls, 2);
  Result<Generation> after = gate.snapshot(Context());
  // Commits never renew the generation, so both snapshots stay valid and the value after them is
  // unchanged.
  EXPECT_EQ(after.value, first.value);
}

TEST_F(GateTest, EveryDisconnectWritesAFreshGeneration) {
  std::vector<Generation> seen;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(gate.disconnect(Context(), remove.fn()).ok());
    Result<Generation> snap = gate.snapshot(Context());
    ASSERT_TRUE(snap.err.ok());
    // Each disconnect draws a random generation; the test expects three draws that are nonzero and
    // all different.
    EXPECT_NE(snap.value, zero);
    for (const Generation& g : seen) EXPECT_NE(snap.value, g);
    seen.push_back(snap.value);
  }
  EXPECT_EQ(remove.calls, 3);
}

TEST_F(GateTest, RemoveFailureKeepsTheNewGeneration) {
  Result<Generation> snap = gate.snapshot(Context());
  Error failed = Error::make("could not remove");
  remove.answer = failed;
  EXPECT_EQ(gate.disconnect(Context(), remove.fn()), failed);

  Result<Generation> now = gate.snapshot(Context());
  EXPECT_NE(now.value, snap.value);
  EXPECT_EQ(gate.commit(Context(), snap.value, save.fn()), errDisconnectedDuringSetup);
  EXPECT_EQ(save.calls, 0);
}

TEST_F(GateTest, ShortFileRefusesReadsUntilADisconnectRepairsIt) {
  // 1, 8 and 15 bytes are short reads; a disconnect overwrites the first 16 bytes and so repairs
  // the file to 16 bytes.
  for (size_t size : {1u, 8u, 15u}) {
    SCOPED_TRACE(size);
    fs::create_directories(folder);
    test::writeAll(lockPath, std::string(size, '\x07'));
    // The fixture's recorders are shared across the loop, so their counts are reset for each size.
    save.calls = remove.calls = 0;

    Result<Generation> snap = gate.snapshot(Context());
    EXPECT_EQ(snap.err, errGateUnavailable);
    EXPECT_EQ(snap.value, zero);
    // The failed read ends commit before any comparison, so save never runs.
    EXPECT_EQ(gate.commit(Context(), zero, save.fn()), errGateUnavailable);
    EXPECT_EQ(save.calls, 0);

    EXPECT_TRUE(gate.disconnect(Context(), remove.fn()).ok());
    EXPECT_EQ(remove.calls, 1);
    std::string bytes = test::readAll(lockPath);
    ASSERT_EQ(bytes.size(), 16u);
    snap = gate.snapshot(Context());
    ASSERT_TRUE(snap.err.ok());
    EXPECT_EQ(snap.value, firstSixteen(bytes));
  }
}

TEST_F(GateTest, BytesPastTheGenerationAreNeverTouched) {
  fs::create_directories(folder);
  const std::string head = "ABCDEFGHIJKLMNOP", tail = "tail that is not ours\n";
  test::writeAll(lockPath, head + tail);

  Result<Generation> snap = gate.snapshot(Context());
  ASSERT_TRUE(snap.err.ok());
  EXPECT_EQ(snap.value, firstSixteen(head));
  EXPECT_TRUE(gate.commit(Context(), snap.value, save.fn()).ok());
  ASSERT_TRUE(gate.disconnect(Context(), remove.fn()).ok());

  std::string bytes = test::readAll(lockPath);
  ASSERT_EQ(bytes.size(), head.size() + tail.size());
  // The disconnect rewrote the head in place; the tail and the file size are unchanged.
  EXPECT_NE(bytes.substr(0, 16), head);
  EXPECT_EQ(bytes.substr(16), tail);
}

TEST_F(GateTest, CommitChecksTheGenerationBeforeTheCancellation) {
  std::stop_source stop;
  stop.request_stop();
  Context cancelled(stop.get_token());

  Result<Generation> snap = gate.snapshot(Context());
  // The generation matches, so the cancelled context is what stops save. The second commit below
  // shows that the free lock is still taken on a cancelled context and that a stale generation
  // outranks the cancellation.
  EXPECT_EQ(gate.commit(cancelled, snap.value, save.fn()), errContextCanceled);
  EXPECT_EQ(save.calls, 0);

  ASSERT_TRUE(gate.disconnect(Context(), remove.fn()).ok());
  EXPECT_EQ(gate.commit(cancelled, snap.value, save.fn()), errDisconnectedDuringSetup);
  EXPECT_EQ(save.calls, 0);
}

TEST_F(GateTest, UnusableFolderFailsEveryOperation) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> arrange;
    fs::path folder;  // relative to the temporary folder
  };
  // The three layouts are a file at the folder path, a file at a parent path, and a directory at
  // the lock file's path.
  const Case cases[] = {
      {"file where the folder should be", [](const fs::path& r) { test::writeAll(r / "f", "x"); },
       "f"},
      {"file where a parent should be", [](const fs::path& r) { test::writeAll(r / "p", "x"); },
       fs::path("p") / "Tovarine" / "Stridemark"},
      {"folder where the lock file should be",
       [](const fs::path& r) { fs::create_directories(r / "d" / "credential.lock"); }, "d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one temporary root, so each uses its own name to keep earlier arrangements
    // from affecting it.
    c.arrange(tmp.path);
    CredentialGate broken{(tmp.path / c.folder).string()};
    int guardedCalls = 0;
    save.calls = remove.calls = 0;

    EXPECT_EQ(broken.snapshot(Context()).err, errGateUnavailable);
    EXPECT_EQ(broken.commit(Context(), zero, save.fn()), errGateUnavailable);
    EXPECT_EQ(broken.disconnect(Context(), remove.fn()), errGateUnavailable);
    EXPECT_EQ(broken.locked(Context(),
                            [&](LockFile&) {
                              ++guardedCalls;
                              return Error();
                            }),
              errGateUnavailable);
    // No callback of any kind ran in any failing operation.
    EXPECT_EQ(save.calls + remove.calls + guardedCalls, 0);
  }
}

// The wait below only gives a broken lock the chance to show itself; a
// correct lock passes however the threads are scheduled.
constexpr auto settle = std::chrono::milliseconds(150);

// A second handle in the same process must wait while the first holds the lock; closing the first
// lets the thread's lock succeed and the thread end.
TEST_F(GateTest, TwoHandlesInOneProcessExcludeEachOther) {
  LockFile first;
  ASSERT_TRUE(first.open(folder.string()));
  ASSERT_TRUE(first.lock(Context()));

  std::atomic<bool> secondLocked{false};
  std::thread other([&] {
    LockFile second;
    if (second.open(folder.string()) && second.lock(Context())) secondLocked = true;
  });
  std::this_thread::sleep_for(settle);
  EXPECT_FALSE(secondLocked);
  first.close();
  other.join();
  EXPECT_TRUE(secondLocked);
}

TEST_F(GateTest, GateOperationsWaitForTheHolder) {
  LockFile holder;
  ASSERT_TRUE(holder.open(folder.string()));
  ASSERT_TRUE(holder.lock(Context()));

  std::atomic<bool> done{false};
  Error err;
  std::thread other([&] {
    err = gate.disconnect(Context(), remove.fn());
    done = true;
  });
  std::this_thread::sleep_for(settle);
  EXPECT_FALSE(done);
  holder.close();
  other.join();
  EXPECT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(remove.calls, 1);
  // Once the holder lets go, the waiting disconnect completes and writes its 16-byte generation.
  EXPECT_EQ(test::readAll(lockPath).size(), 16u);
}

TEST(ReadGeneration, FailsOnAFileThatIsNotOpen) {
  LockFile closed;
  // A handle that was never opened must fail rather than read as an empty file.
  EXPECT_EQ(readGeneration(closed).err, errGateUnavailable);
}

}  // namespace
}  // namespace stridemark
