// A shared library opened at run time (dlopen), described once: each
// function is declared together with the name it is looked up by,
//
//   struct Libc : RuntimeLibrary {
//     Function<decltype(strlen)> length{*this, "strlen"};
//   };
//
// so no member exists without its name, and open() resolves every member or
// fails: none is ever left null. What the library makes is released by
// owners (std::unique_ptr with a deleter calling the library's own release
// function); out() hands an owner to a function as its out-parameter.
#pragma once

#include <string>
#include <vector>

namespace stridemark {

class RuntimeLibrary {
 public:
  RuntimeLibrary() = default;
  // The members point back at the table that resolves them.
  RuntimeLibrary(const RuntimeLibrary&) = delete;
  RuntimeLibrary& operator=(const RuntimeLibrary&) = delete;

  // Loads `file` and resolves every Function declared on this object; false
  // when the file does not load or a function is missing. The library is
  // never unloaded: what it made may be released until the process ends.
  bool open(const std::string& file);

  // One function of the library, called like the function itself (the call
  // goes through the pointer it converts to).
  template <class F>
  class Function {
   public:
    Function(RuntimeLibrary& library, const char* name) {
      library.symbols_.push_back({name, this, [](void* self, void* address) {
                                    static_cast<Function*>(self)->fn_ =
                                        reinterpret_cast<F*>(address);
                                  }});
    }
    Function(const Function&) = delete;
    Function& operator=(const Function&) = delete;

    operator F*() const { return fn_; }

   private:
    F* fn_ = nullptr;
  };

 private:
  struct Symbol {
    const char* name;
    void* function;
    void (*set)(void* function, void* address);
  };
  std::vector<Symbol> symbols_;
};

// An owner's place as a function's out-parameter: out(owner) gives the
// function somewhere to write a pointer, which the owner takes over at the
// end of the full expression holding the call.
template <class Owner>
class OutParam {
 public:
  explicit OutParam(Owner& owner) : owner_(owner) {}
  ~OutParam() { owner_.reset(raw_); }
  OutParam(const OutParam&) = delete;
  OutParam& operator=(const OutParam&) = delete;

  operator typename Owner::pointer *() { return &raw_; }

 private:
  Owner& owner_;
  typename Owner::pointer raw_ = nullptr;
};

template <class Owner>
OutParam<Owner> out(Owner& owner) {
  return OutParam<Owner>(owner);
}

}  // namespace stridemark
