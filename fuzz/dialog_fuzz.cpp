// The dialog answers: any output maps to a key, a cancel or unavailable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dialogs/dialogs.h"

using namespace stridemark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view out(reinterpret_cast<const char*>(data), size);
  Result<std::string> key = parseKeyDialog(out, Error());
  if (key.err && !(key.err == errDialogCanceled || key.err == errDialogUnavailable)) abort();
  if (!key.err && out.substr(0, 4) != "key:") abort();
  if (!parseKeyDialog(out, errDialogUnavailable).err) abort();
  return 0;
}
