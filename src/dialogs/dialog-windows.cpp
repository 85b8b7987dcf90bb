// Dialogs on Windows: a Windows PowerShell child with no console runs a fixed
// Windows Forms script and prints its answer. The only variable input, the
// message, travels in GARMIN_DIALOG_MESSAGE; no caller text is put into a
// script.
#include <windows.h>

#include <atomic>
#include <stop_token>
#include <string>
#include <vector>

#include "core/utf16-windows.h"
#include "dialogs/dialogs.h"

namespace stridemark {
namespace {

// System.Drawing is loaded by name: the sizes and points below need it, and
// Forms does not promise to load it first.
constexpr char kScriptPrefix[] =
    "$ErrorActionPreference='Stop'; Add-Type -AssemblyName System.Windows.Forms; "
    "Add-Type -AssemblyName System.Drawing; ";

// Answers go out as UTF-8 bytes. [Console]::Out of a hidden Windows
// PowerShell 5.1 encodes with the OEM code page and best-fit fallbacks, so a
// pasted no-break space would arrive as an untrimmable byte and other
// characters would be quietly replaced by ASCII look-alikes.
constexpr char kAnswerWriter[] =
    "function Write-Answer([string]$text) { "
    "$bytes = [System.Text.Encoding]::UTF8.GetBytes($text); "
    "$stdout = [Console]::OpenStandardOutput(); "
    "$stdout.Write($bytes, 0, $bytes.Length); $stdout.Flush() }; ";

// A message box comes to the front only with an owner that is TopMost; the
// owner itself is never shown. The key window has it too: an owned window
// never takes a show command meant for the process's first window.
constexpr char kTopMostOwner[] =
    "$owner = New-Object System.Windows.Forms.Form; "
    "$owner.TopMost = $true; "
    "$owner.ShowInTaskbar = $false; ";

// The window activates itself once shown: a child of a background process
// may be drawn on top yet leave the keyboard with the chat, where a quick
// paste would put the key. Windows may still refuse; nothing more is forced.
constexpr char kKeyWindowScript[] =
    "[System.Windows.Forms.Application]::EnableVisualStyles(); "
    "$form = New-Object System.Windows.Forms.Form; "
    "$form.Text = 'Connect Garmin'; "
    "$form.ClientSize = New-Object System.Drawing.Size(460, 164); "
    "$form.StartPosition = [System.Windows.Forms.FormStartPosition]::CenterScreen; "
    "$form.FormBorderStyle = [System.Windows.Forms.FormBorderStyle]::FixedDialog; "
    "$form.MaximizeBox = $false; "
    "$form.TopMost = $true; "
    "$label = New-Object System.Windows.Forms.Label; "
    "$label.Location = New-Object System.Drawing.Point(16, 12); "
    "$label.Size = New-Object System.Drawing.Size(430, 36); "
    "$label.Text = 'Paste your Garmin Personal API key. It will be saved in Windows Credential "
    "Manager for Claude and Codex on this computer.'; "
    "$link = New-Object System.Windows.Forms.LinkLabel; "
    "$link.Location = New-Object System.Drawing.Point(16, 50); "
    "$link.Size = New-Object System.Drawing.Size(420, 20); "
    "$link.Text = 'Get or manage your key in Garmin Connect'; "
    "$link.Add_LinkClicked({ try { Start-Process '";
// The key page's address goes here, inside the single quotes (it has none).
constexpr char kKeyWindowScriptTail[] =
    "' } catch { } }); "
    "$box = New-Object System.Windows.Forms.TextBox; "
    "$box.Location = New-Object System.Drawing.Point(16, 77); "
    "$box.Width = 428; "
    "$box.UseSystemPasswordChar = $true; "
    "$save = New-Object System.Windows.Forms.Button; "
    "$save.Location = New-Object System.Drawing.Point(234, 119); "
    "$save.Size = New-Object System.Drawing.Size(124, 30); "
    "$save.Text = 'Save and connect'; "
    "$save.DialogResult = [System.Windows.Forms.DialogResult]::OK; "
    "$cancel = New-Object System.Windows.Forms.Button; "
    "$cancel.Location = New-Object System.Drawing.Point(364, 119); "
    "$cancel.Size = New-Object System.Drawing.Size(80, 30); "
    "$cancel.Text = 'Cancel'; "
    "$cancel.DialogResult = [System.Windows.Forms.DialogResult]::Cancel; "
    "$form.Controls.Add($label); "
    "$form.Controls.Add($link); "
    "$form.Controls.Add($box); "
    "$form.Controls.Add($save); "
    "$form.Controls.Add($cancel); "
    "$form.AcceptButton = $save; "
    "$form.CancelButton = $cancel; "
    "$form.Add_Shown({ $form.Activate(); [void]$box.Focus() }); "
    "$result = $form.ShowDialog($owner); "
    "if ($result -eq [System.Windows.Forms.DialogResult]::OK) "
    "{ Write-Answer ('key:' + $box.Text) } else { Write-Answer 'cancel' }; "
    "$form.Dispose(); "
    "$owner.Dispose()";

constexpr char kConfirmationScript[] =
    "$answer = [System.Windows.Forms.MessageBox]::Show($owner, $env:GARMIN_DIALOG_MESSAGE, "
    "'Disconnect Garmin', [System.Windows.Forms.MessageBoxButtons]::YesNo, "
    "[System.Windows.Forms.MessageBoxIcon]::Question, "
    "[System.Windows.Forms.MessageBoxDefaultButton]::Button2); "
    "$owner.Dispose(); "
    "Write-Answer $answer.ToString()";

constexpr char kMessageScript[] =
    "[void][System.Windows.Forms.MessageBox]::Show($owner, $env:GARMIN_DIALOG_MESSAGE, "
    "'Stridemark'); "
    "$owner.Dispose()";

constexpr wchar_t kMessageVar[] = L"GARMIN_DIALOG_MESSAGE";

// The whole command text of one dialog.
std::string script(DialogKind kind) {
  std::string text = kScriptPrefix;
  switch (kind) {
    case DialogKind::KeyWindow:
      return text + kAnswerWriter + kTopMostOwner + kKeyWindowScript + kKeyPageUrl +
             kKeyWindowScriptTail;
    case DialogKind::Confirmation:
      return text + kAnswerWriter + kTopMostOwner + kConfirmationScript;
    case DialogKind::Message:
      break;
  }
  return text + kTopMostOwner + kMessageScript;
}

// The executable under the system root; empty when SystemRoot is unset or empty.
std::wstring powershellPath() {
  DWORD n = GetEnvironmentVariableW(L"SystemRoot", nullptr, 0);
  if (n == 0) return {};
  std::wstring root(n, L'\0');
  n = GetEnvironmentVariableW(L"SystemRoot", root.data(), n);
  root.resize(n);
  if (root.empty()) return {};
  if (root.back() != L'\\' && root.back() != L'/') root += L'\\';
  return root + L"System32\\WindowsPowerShell\\v1.0\\powershell.exe";
}

std::wstring commandLine(const std::wstring& exe, DialogKind kind) {
  std::string line = quoteWindowsArgument(toUtf8(exe));
  for (const char* arg : {"-NoLogo", "-NoProfile", "-NonInteractive", "-STA", "-Command"}) {
    line += ' ' + quoteWindowsArgument(arg);
  }
  line += ' ' + quoteWindowsArgument(script(kind));
  return toUtf16(line);
}

bool isMessageVar(std::wstring_view entry) {
  size_t eq = entry.find(L'=', 1);  // names like "=C:" start with '='
  if (eq == std::wstring_view::npos) return false;
  std::wstring_view name = entry.substr(0, eq);
  return CompareStringOrdinal(name.data(), static_cast<int>(name.size()), kMessageVar, -1, TRUE) ==
         CSTR_EQUAL;
}

// Our whole environment with the message appended last; an inherited
// variable of that name, in any letter case, is left out.
std::vector<wchar_t> environmentBlock(std::string_view message) {
  std::vector<wchar_t> block;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* e = env; *e; e += wcslen(e) + 1) {
      size_t len = wcslen(e);
      if (!isMessageVar(std::wstring_view(e, len))) block.insert(block.end(), e, e + len + 1);
    }
    FreeEnvironmentStringsW(env);
  }
  std::wstring last = std::wstring(kMessageVar) + L"=" + toUtf16(message);
  block.insert(block.end(), last.c_str(), last.c_str() + last.size() + 1);
  block.push_back(L'\0');
  return block;
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset(HANDLE h = nullptr) {
    if (h_) CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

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

  // Reads what is there until a read has to wait or the pipe has ended.
  void start() {
    while (!done_ && !pending_) {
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

// Runs the PowerShell child at exe and waits for it (terminating it when the
// context is cancelled). One that could not be started has not exited and
// wrote nothing.
DialogExit runChild(const Context& ctx, const std::wstring& exe, DialogKind kind,
                    std::string_view message) {
  const DialogExit failed{};
  std::wstring cmd = commandLine(exe, kind);
  std::vector<wchar_t> env = environmentBlock(message);

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, 0, nullptr));
  Handle outChild, errChild;
  PipeReader out, err;
  if (!nul || !out.open(outChild) || !err.open(errChild)) return failed;

  // The child inherits these three handles and nothing else.
  HANDLE inherited[] = {nul.get(), outChild.get(), errChild.get()};
  AttributeList attributes(inherited, 3);
  if (!attributes.get()) return failed;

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
    return failed;
  }
  // Passes on whatever right we have to bring a window to the front (when
  // the host started us from the foreground); without it this does nothing.
  AllowSetForegroundWindow(pi.dwProcessId);
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  nul.reset();
  outChild.reset();
  errChild.reset();

  // Without a job (a host that forbids nesting) the dialog still works; only
  // the clean-up after our own death is lost.
  Handle job = killOnCloseJob();
  if (job && !AssignProcessToJobObject(job.get(), process.get())) job.reset();
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    return failed;
  }
  thread.reset();

  bool terminated = false;
  {
    // The context is polled rather than watched with std::stop_callback:
    // mingw-w64's libstdc++ can hang destroying a stop_callback whose
    // callback is running on another thread.
    out.start();
    err.start();
    for (;;) {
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
      // Cancelled, or the wait itself failed: the window closes now.
      TerminateProcess(process.get(), 1);
      WaitForSingleObject(process.get(), INFINITE);
      terminated = true;
      break;
    }
  }
  out.finish();
  err.finish();

  DialogExit end;
  DWORD code = 0;
  end.exited = !terminated && GetExitCodeProcess(process.get(), &code);
  end.code = static_cast<int>(code);
  end.out = out.data();
  end.errText = err.data();
  return end;
}

}  // namespace

DialogRun dialog(const Context& ctx, DialogKind kind, std::string_view message) {
  std::wstring exe = powershellPath();
  if (exe.empty() || ctx.cancelled()) return {"", errDialogUnavailable};
  return mapPowerShellExit(runChild(ctx, exe, kind, message));
}

}  // namespace stridemark
