// Read by clang-tidy only (scripts/check-tidy.sh passes it with -include):
// clang 14 lacks __builtin_source_location, so GCC 12's <source_location>
// declares nothing and every file that includes core/panic.h would stop at
// an error. This stand-in has the interface the code uses and no values.
// current() is constexpr, not consteval: clang 14 refuses a consteval call
// as a default argument ("cannot take address of consteval function").
#pragma once
#if defined(__clang__) && !__has_builtin(__builtin_source_location)
#include <cstdint>
namespace std {
struct source_location {
  static constexpr source_location current() noexcept { return {}; }
  constexpr uint_least32_t line() const noexcept { return 0; }
  constexpr uint_least32_t column() const noexcept { return 0; }
  constexpr const char* file_name() const noexcept { return ""; }
  constexpr const char* function_name() const noexcept { return ""; }
};
}  // namespace std
#endif
