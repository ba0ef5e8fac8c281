// Numbers in messages and files are written and read in the C locale,
// whatever the environment or a library (Qt sets the environment's locale
// when an application object is created) made the process locale.
#ifndef KVC_C_LOCALE_H
#define KVC_C_LOCALE_H

#include <locale.h>
#include <stdlib.h>

namespace kvc {

// The C locale as a locale object, created once.
inline locale_t cLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  return c;
}

// Switches the calling thread to the C locale for its lifetime, so that
// printf-family calls inside the scope format numbers the C way.
class CLocaleScope {
 public:
  CLocaleScope() : previous_(cLocale() ? uselocale(cLocale()) : (locale_t)0) {}
  ~CLocaleScope() {
    if (previous_) uselocale(previous_);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t previous_;
};

// strtod in the C locale.
inline double strtodC(const char* text, char** end) {
  locale_t c = cLocale();
  return c ? strtod_l(text, end, c) : strtod(text, end);
}

}  // namespace kvc

#endif
