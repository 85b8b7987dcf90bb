/*
 * Tests the Windows lock file: the default folder under AppData, reached through a non-ASCII path;
 * a gate that refuses every operation when AppData is unset or empty; a lock covering exactly the
 * first 16 bytes until the handle closes; and opening a file another handle holds open without
 * losing its content. A helper locks through a handle of its own, which is refused just as another
 * process would be.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "credentials/gate.h"
#include "credentials/lockfile.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace stridemark {
namespace {

namespace fs = std::filesystem;

TEST(LockFileWindows, DefaultFolderLivesUnderAppData) {
  test::TempDir tmp{"lock"};
  // A non-ASCII name shows that the path goes through the wide-character calls.
  fs::path appData = tmp.path / L"Roaming Zo\u00eb";
  fs::create_directories(appData);
  // AppData is set as UTF-8 text, so the expected folder is built from the same path's UTF-8 form.
  test::ScopedEnv env("AppData",
                      std::string(reinterpret_cast<const char*>(appData.u8string().c_str())));

  std::u8string u8 = (appData / "Tovarine" / "Stridemark").u8string();
  std::string want(reinterpret_cast<const char*>(u8.data()), u8.size());
  EXPECT_EQ(defaultCoordinationDir(), want);
  CredentialGate gate;
  ASSERT_TRUE(gate.disconnect(Context(), [] { return Error(); }).ok());
  EXPECT_EQ(fs::file_size(appData / "Tovarine" / "Stridemark" / "credential.lock"), 16u);
  Result<Generation> snap = gate.snapshot(Context());
  EXPECT_TRUE(snap.err.ok());
  // After the disconnect, snapshot must succeed with a Generation unequal to a default-constructed
  // one.
  EXPECT_NE(snap.value, Generation{});
}

TEST(LockFileWindows, NoAppDataMeansNoGate) {
  // Unset and empty AppData must both count as no folder.
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(value ? "empty" : "unset");
    test::ScopedEnv env("AppData", value);
    EXPECT_EQ(defaultCoordinationDir(), "");
    CredentialGate gate;
    int calls = 0;
    auto count = [&] {
      ++calls;
      return Error();
    };
    EXPECT_EQ(gate.snapshot(Context()).err, errGateUnavailable);
    EXPECT_EQ(gate.commit(Context(), Generation{}, count), errGateUnavailable);
    EXPECT_EQ(gate.disconnect(Context(), count), errGateUnavailable);
    // None of the three operations may run the callback when the gate is unavailable.
    EXPECT_EQ(calls, 0);
  }
}

// Tries to lock [offset, offset+len) through a handle of its own without
// waiting; true when granted (and released again).
bool tryLock(const fs::path& file, DWORD offset, DWORD len) {
  HANDLE h =
      CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED ov = {};
  ov.Offset = offset;
  // Granted only when no other handle holds any byte of the range; a granted lock goes with the
  // handle when it is closed.
  bool granted =
      LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, len, 0, &ov) != 0;
  CloseHandle(h);
  return granted;
}

TEST(LockFileWindows, LocksExactlyTheFirstSixteenBytesUntilClosed) {
  test::TempDir tmp{"lock"};
  fs::path file = tmp.path / "credential.lock";
  LockFile held;
  ASSERT_TRUE(held.open(tmp.path.string()));
  ASSERT_TRUE(held.lock(Context()));

  // Bytes 0 and 15 are refused while 16 onward is free, so the held region is exactly [0, 16).
  EXPECT_FALSE(tryLock(file, 0, 1));
  EXPECT_FALSE(tryLock(file, 15, 1));
  EXPECT_TRUE(tryLock(file, 16, 16));  // past the region: free
  held.close();
  // Closing the holder frees the whole region for another handle.
  EXPECT_TRUE(tryLock(file, 0, 16));
}

TEST(LockFileWindows, OpensSharedAndKeepsContent) {
  test::TempDir tmp{"lock"};
  fs::path file = tmp.path / "credential.lock";
  HANDLE other =
      CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  // Twenty bytes are written before LockFile opens the file, so opening must neither fail on the
  // shared handle nor truncate.
  ASSERT_TRUE(WriteFile(other, "0123456789abcdefrest", 20, &written, nullptr));

  LockFile file2;
  ASSERT_TRUE(file2.open(tmp.path.string()));  // while another handle is open
  uint8_t buf[16];
  EXPECT_EQ(file2.readAtStart(buf, 16), 16);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 16), "0123456789abcdef");
  file2.close();
  CloseHandle(other);
  // The size stays 20 after LockFile's handle closes, so neither opening nor reading changed the
  // file.
  EXPECT_EQ(fs::file_size(file), 20u);
}

}  // namespace
}  // namespace stridemark
