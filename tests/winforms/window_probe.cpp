// Reads the desktop's windows for the winforms lane as a test on Windows
// would: their order, their texts, which are top-most and where the
// keyboard focus is. Run under the same wineserver as the windows:
//
//   window_probe.exe
//
// Prints one JSON object on stdout, the visible top-level windows from the
// top of the Z order down:
//
//   {"foreground": true when some window is the foreground one,
//    "windows": [{"title", "class", "topmost", "foreground",
//                 "focus": {"class", "text", "style"} or null,
//                 "children": [{"class", "text", "style", "visible"}, ...]}]}
//
// A static control that shows an icon (SS_ICON) also has "icon": whether an
// icon is set in it.
//
// Texts are asked for with WM_GETTEXT, which Windows carries across
// processes (GetWindowText would answer only a top-level caption); a
// password box's text is left out, as Windows keeps it from other processes.
// Exit status 0, or 1 when the list cannot be made.
//
//   window_probe.exe topmost TITLE
//
// Shows a top-most window titled TITLE over the middle of the screen, as
// another program's "always on top" window would be, and keeps it until the
// window is closed or the process ended.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/utf16-windows.h"
#include "json/writer.h"

namespace {

std::string className(HWND w) {
  wchar_t name[256];
  int n = GetClassNameW(w, name, 256);
  return stridemark::toWtf8(std::wstring_view(name, n > 0 ? n : 0));
}

// A window that stops answering costs at most two seconds.
std::string text(HWND w) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) return {};
  std::wstring buffer(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(w, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                           SMTO_ABORTIFHUNG, 2000, &copied)) {
    return {};
  }
  buffer.resize(copied < buffer.size() ? copied : buffer.size() - 1);
  return stridemark::toWtf8(buffer);
}

// Edit controls, WinForms' ones too ("WindowsForms10.EDIT..."), with
// ES_PASSWORD.
bool isPasswordBox(HWND w) {
  std::string cls = className(w);
  for (char& c : cls) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return cls.find("EDIT") != std::string::npos && (GetWindowLongW(w, GWL_STYLE) & ES_PASSWORD) != 0;
}

bool isIconStatic(HWND w) {
  return className(w) == "Static" && (GetWindowLongW(w, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
}

void writeControl(stridemark::json::Writer& out, HWND w) {
  out.beginObject();
  out.key("class");
  out.string(className(w));
  out.key("style");
  out.integer(static_cast<uint32_t>(GetWindowLongW(w, GWL_STYLE)));
  out.key("text");
  out.string(isPasswordBox(w) ? std::string() : text(w));
  out.key("visible");
  out.boolean(IsWindowVisible(w) != 0);
  if (isIconStatic(w)) {
    DWORD_PTR icon = 0;
    SendMessageTimeoutW(w, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 2000, &icon);
    out.key("icon");
    out.boolean(icon != 0);
  }
  out.endObject();
}

BOOL CALLBACK collect(HWND w, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(w);
  return TRUE;
}

void writeWindow(stridemark::json::Writer& out, HWND w, HWND foreground) {
  out.beginObject();
  out.key("title");
  out.string(text(w));
  out.key("class");
  out.string(className(w));
  out.key("topmost");
  out.boolean((GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0);
  out.key("foreground");
  out.boolean(w == foreground);
  // The focus of the window's own thread, if it lies in this window.
  out.key("focus");
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  DWORD thread = GetWindowThreadProcessId(w, nullptr);
  if (GetGUIThreadInfo(thread, &info) && info.hwndFocus &&
      (info.hwndFocus == w || IsChild(w, info.hwndFocus))) {
    writeControl(out, info.hwndFocus);
  } else {
    out.null();
  }
  out.key("children");
  out.beginArray();
  std::vector<HWND> children;
  EnumChildWindows(w, collect, reinterpret_cast<LPARAM>(&children));
  for (HWND child : children) writeControl(out, child);
  out.endArray();
  out.endObject();
}

LRESULT CALLBACK topmostProc(HWND w, UINT message, WPARAM wp, LPARAM lp) {
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(w, message, wp, lp);
}

int showTopmost(const wchar_t* title) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = topmostProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = L"WindowProbeTopmost";
  if (!RegisterClassW(&wc)) return 1;
  int width = 800, height = 500;
  int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
      y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  HWND w = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, title, WS_OVERLAPPEDWINDOW, x, y, width,
                           height, nullptr, nullptr, wc.hInstance, nullptr);
  if (!w) return 1;
  ShowWindow(w, SW_SHOWNORMAL);
  UpdateWindow(w);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring_view(argv[1]) == L"topmost") return showTopmost(argv[2]);
  if (argc != 1) return 2;
  std::vector<HWND> windows;
  if (!EnumWindows(collect, reinterpret_cast<LPARAM>(&windows))) return 1;
  HWND foreground = GetForegroundWindow();
  stridemark::json::Writer out;
  out.beginObject();
  out.key("foreground");
  out.boolean(foreground != nullptr);
  out.key("windows");
  out.beginArray();
  // EnumWindows goes down the Z order from the top.
  for (HWND w : windows) {
    if (IsWindowVisible(w)) writeWindow(out, w, foreground);
  }
  out.endArray();
  out.endObject();
  std::string text = out.take();
  text.push_back('\n');
  HANDLE stdoutHandle = GetStdHandle(STD_OUTPUT_HANDLE);
  size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!WriteFile(stdoutHandle, text.data() + done, static_cast<DWORD>(text.size() - done), &n,
                   nullptr)) {
      return 1;
    }
    done += n;
  }
  return 0;
}
