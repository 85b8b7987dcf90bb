// The child runner on Windows: CreateProcessW with only the listed handles
// inherited, the output on overlapped named pipes, a kill-on-close job.
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/handle-windows.h"
#include "core/utf16-windows.h"
#include "dialogs/subprocess.h"
#include "dialogs/subprocess-windows.h"

namespace stridemark {

std::string quoteWindowsArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only right before a quote.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  // The closing quote follows: double the trailing run.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

namespace {

// Our end of one of the child's output pipes, read with overlapped I/O so
// that stdout and stderr drain together and the wait never depends on the
// pipe's end: something the child started may keep its write end open.
class PipeReader {
 public:
  PipeReader() { ov_.hEvent = event_.get(); }
  ~PipeReader() { stop(); }

  // Creates the pipe; childEnd gets the inheritable write end.
  bool open(Handle& childEnd) {
    static std::atomic<unsigned> counter{0};
    std::wstring name = L"\\\\.\\pipe\\stridemark-dialog-" +
                        std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(counter.fetch_add(1));
    pipe_.reset(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536,
        0, nullptr));
    if (!pipe_ || !event_) return false;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    childEnd.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(childEnd);
  }

  // Reads what is there until a read has to wait or the pipe has ended, or
  // more than kChildOutputLimit bytes are in.
  void start() {
    while (!done_ && !pending_ && data_.size() <= kChildOutputLimit) {
      if (ReadFile(pipe_.get(), buf_, sizeof buf_, nullptr, &ov_)) {
        DWORD n = 0;
        if (GetOverlappedResult(pipe_.get(), &ov_, &n, FALSE)) data_.append(buf_, n);
      } else if (GetLastError() == ERROR_IO_PENDING) {
        pending_ = true;
      } else {
        done_ = true;  // ERROR_BROKEN_PIPE: the writers are gone
      }
    }
  }

  // After the event is signalled: takes the finished read and starts the next.
  void onSignal() {
    if (!pending_) return;
    DWORD n = 0;
    if (GetOverlappedResult(pipe_.get(), &ov_, &n, FALSE)) {
      data_.append(buf_, n);
      pending_ = false;
      start();
    } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
      pending_ = false;
      done_ = true;
    }
  }

  // Once the child has ended, everything it wrote is already in the pipe:
  // takes it without waiting for the pipe's end.
  void finish() {
    while (pending_) {
      DWORD n = 0;
      if (GetOverlappedResult(pipe_.get(), &ov_, &n, FALSE)) {
        data_.append(buf_, n);
        pending_ = false;
        start();
        continue;
      }
      if (GetLastError() == ERROR_IO_INCOMPLETE) {
        stop();
      } else {
        pending_ = false;
      }
    }
    done_ = true;
  }

  bool waiting() const { return pending_; }
  HANDLE event() const { return event_.get(); }
  const std::string& data() const { return data_; }

 private:
  // Cancels a pending read and waits for the cancellation, so the buffer and
  // OVERLAPPED are not released under the kernel's feet.
  void stop() {
    if (!pending_) return;
    CancelIoEx(pipe_.get(), &ov_);
    DWORD n = 0;
    if (GetOverlappedResult(pipe_.get(), &ov_, &n, TRUE)) data_.append(buf_, n);
    pending_ = false;
    done_ = true;
  }

  Handle pipe_;
  Handle event_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED ov_ = {};
  char buf_[4096];
  std::string data_;
  bool pending_ = false;
  bool done_ = false;
};

class AttributeList {
 public:
  explicit AttributeList(HANDLE* handles, size_t count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                   count * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  ~AttributeList() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// A job that kills the child when its last handle closes, also when our
// process is killed. Processes the child starts (a browser opened from the
// link) leave the job, so closing it never takes them down.
Handle killOnCloseJob() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    job.reset();
  }
  return job;
}

std::wstring commandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& arg : arguments) {
    if (!line.empty()) line += ' ';
    line += quoteWindowsArgument(arg);
  }
  return toUtf16(line);
}

// The entries, each ended by a NUL, and the NUL that ends the block.
std::vector<wchar_t> environmentBlock(const std::vector<std::string>& environment) {
  std::vector<wchar_t> block;
  for (const std::string& entry : environment) {
    std::wstring e = fromWtf8(entry);
    block.insert(block.end(), e.c_str(), e.c_str() + e.size() + 1);
  }
  // An empty block is still two NULs.
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

bool tooLong(const PipeReader& out, const PipeReader& err) {
  return out.data().size() > kChildOutputLimit || err.data().size() > kChildOutputLimit;
}

}  // namespace

// The context is polled rather than watched with std::stop_callback:
// mingw-w64's libstdc++ can hang destroying a stop_callback whose callback
// is running on another thread.
Result<ChildExit> runChild(const Context& ctx, const ChildCommand& command) {
  if (ctx.cancelled()) return errContextCanceled;
  std::wstring exe = toUtf16(command.path);
  std::wstring cmd = commandLine(command.arguments);
  std::vector<wchar_t> env = environmentBlock(command.environment);

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, 0, nullptr));
  Handle outChild, errChild;
  PipeReader out, err;
  if (!nul || !out.open(outChild) || !err.open(errChild)) return errChildNotStarted;

  // The child inherits these three handles and nothing else.
  HANDLE inherited[] = {nul.get(), outChild.get(), errChild.get()};
  AttributeList attributes(inherited, 3);
  if (!attributes.get()) return errChildNotStarted;

  // No show command: Windows would apply one to the first unowned window
  // the child shows, which with CREATE_NO_WINDOW (no console to take it)
  // could be the key window, hidden until the call is cancelled.
  STARTUPINFOEXW si = {};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.get();
  si.StartupInfo.hStdOutput = outChild.get();
  si.StartupInfo.hStdError = errChild.get();
  si.lpAttributeList = attributes.get();

  // CREATE_NO_WINDOW: no console at all. Where Windows Terminal is the
  // default terminal, some Windows 11 builds gave a console that was only
  // asked to be hidden to Terminal, which showed an empty window.
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                          EXTENDED_STARTUPINFO_PRESENT,
                      env.data(), nullptr, &si.StartupInfo, &pi)) {
    return errChildNotStarted;
  }
  // Passes on whatever right we have to bring a window to the front (when
  // the host started us from the foreground); without it this does nothing.
  AllowSetForegroundWindow(pi.dwProcessId);
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  nul.reset();
  outChild.reset();
  errChild.reset();

  // Without a job (a host that forbids nesting) the child still runs; only
  // the clean-up after our own death is lost.
  Handle job = killOnCloseJob();
  if (job && !AssignProcessToJobObject(job.get(), process.get())) job.reset();
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    return errChildNotStarted;
  }
  thread.reset();

  Error killedFor;
  out.start();
  err.start();
  for (;;) {
    if (tooLong(out, err)) {
      killedFor = errChildOutputTooLong;
    } else {
      HANDLE waits[3] = {process.get()};
      PipeReader* readers[3] = {nullptr};
      DWORD n = 1;
      for (PipeReader* r : {&out, &err}) {
        if (r->waiting()) {
          readers[n] = r;
          waits[n++] = r->event();
        }
      }
      DWORD w = WaitForMultipleObjects(n, waits, FALSE, 25);
      if (w == WAIT_TIMEOUT && !ctx.cancelled()) continue;
      if (w == WAIT_OBJECT_0) break;  // the child ended
      if (w >= WAIT_OBJECT_0 + 1 && w < WAIT_OBJECT_0 + n) {
        readers[w - WAIT_OBJECT_0]->onSignal();
        continue;
      }
      // Cancelled, or the wait itself failed.
      killedFor = ctx.cancelled() ? errContextCanceled : errChildLost;
    }
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    break;
  }
  out.finish();
  err.finish();
  if (killedFor) return killedFor;
  if (tooLong(out, err)) return errChildOutputTooLong;

  ChildExit end;
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return errChildLost;
  end.exited = true;
  end.code = static_cast<int>(code);
  end.out = out.data();
  end.errText = err.data();
  return end;
}

}  // namespace stridemark
