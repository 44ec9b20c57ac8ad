#include "i18n/i18n.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

// The compiled Chinese catalogue (a GNU .mo file), embedded at build time:
// the program needs no catalogue path, no installed locale and no setlocale,
// so the build tree, `cmake --install` and the package all speak the same
// way, and a relocated copy cannot lose its language.
extern "C" const unsigned char keldwick_zh_CN_mo[];
extern "C" const std::size_t keldwick_zh_CN_mo_size;

namespace keldwick {
namespace {

// The language of one locale name such as "en_US.UTF-8", "zh_CN", "en" or
// "C": kNone for a language without a catalogue, kDefault for none asked.
enum class Asks { kNone, kChinese, kEnglish, kDefault };

Asks LanguageOf(std::string_view name) {
  if (name.empty() || name == "C" || name == "POSIX" || name.starts_with("C.") ||
      name.starts_with("POSIX.")) {
    return Asks::kDefault;
  }
  const std::string_view language = name.substr(0, name.find_first_of("_.@"));
  if (language == "en") return Asks::kEnglish;
  if (language == "zh") return Asks::kChinese;
  return Asks::kNone;
}

// The catalogue's messages by their English text (for a plural entry, the
// singular), each with its first form: Chinese has one.
class Catalogue {
 public:
  Catalogue(const unsigned char* bytes, std::size_t size) {
    // A damaged catalogue leaves the map empty and every text English,
    // rather than reading past its end.
    if (size < 20) return;
    const bool swapped = Word(bytes, 0, false) != 0x950412de;
    if (swapped && Word(bytes, 0, true) != 0x950412de) return;
    const std::uint32_t count = Word(bytes, 8, swapped);
    const std::uint32_t originals = Word(bytes, 12, swapped);
    const std::uint32_t translations = Word(bytes, 16, swapped);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::string_view original = Entry(bytes, size, originals + 8 * i, swapped);
      const std::string_view translation = Entry(bytes, size, translations + 8 * i, swapped);
      if (original.empty() || translation.empty()) continue;
      messages_.emplace(original.substr(0, original.find('\0')),
                        translation.substr(0, translation.find('\0')));
    }
  }

  const std::string_view* Find(std::string_view message) const {
    const auto found = messages_.find(message);
    return found == messages_.end() ? nullptr : &found->second;
  }

 private:
  static std::uint32_t Word(const unsigned char* bytes, std::size_t at, bool swapped) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const std::size_t from =
          swapped ? at + static_cast<std::size_t>(i) : at + 3 - static_cast<std::size_t>(i);
      value = (value << 8) | bytes[from];
    }
    return value;
  }

  // The string a table entry (length, offset) at `at` points to, or "" when
  // it lies outside the catalogue.
  static std::string_view Entry(const unsigned char* bytes, std::size_t size, std::size_t at,
                                bool swapped) {
    if (at + 8 > size) return {};
    const std::size_t length = Word(bytes, at, swapped);
    const std::size_t offset = Word(bytes, at + 4, swapped);
    if (offset > size || length > size - offset) return {};
    return {reinterpret_cast<const char*>(bytes) + offset, length};
  }

  std::unordered_map<std::string_view, std::string_view> messages_;
};

const Catalogue& Chinese() {
  static const Catalogue catalogue(keldwick_zh_CN_mo, keldwick_zh_CN_mo_size);
  return catalogue;
}

}  // namespace

Language LanguageFrom(const char* language, const char* lcAll, const char* lcMessages,
                      const char* lang) {
  if (language != nullptr) {
    std::string_view rest = language;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const Asks asks = LanguageOf(rest.substr(0, colon));
      if (asks == Asks::kEnglish) return Language::kEnglish;
      if (asks == Asks::kChinese) return Language::kChinese;
      rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
    }
  }
  for (const char* locale : {lcAll, lcMessages, lang}) {
    if (locale == nullptr || *locale == '\0') continue;
    return LanguageOf(locale) == Asks::kEnglish ? Language::kEnglish : Language::kChinese;
  }
  return Language::kChinese;
}

Language CurrentLanguage() {
  static const Language language = LanguageFrom(std::getenv("LANGUAGE"), std::getenv("LC_ALL"),
                                                std::getenv("LC_MESSAGES"), std::getenv("LANG"));
  return language;
}

std::string_view Translate(Language language, const char* message) {
  if (language == Language::kChinese) {
    if (const std::string_view* found = Chinese().Find(message)) return *found;
  }
  return message;
}

std::string_view Tr(const char* message) { return Translate(CurrentLanguage(), message); }

std::string FillIn(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c != '%' || i + 1 == pattern.size()) {
      out += c;
      continue;
    }
    const char next = pattern[i + 1];
    if (next == '%') {
      out += '%';
      ++i;
    } else if (next >= '1' && next <= '9' && static_cast<std::size_t>(next - '1') < args.size()) {
      out += args.begin()[next - '1'];
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Tr(const char* message, std::initializer_list<std::string_view> args) {
  return FillIn(Tr(message), args);
}

std::string TrN(const char* singular, const char* plural, unsigned long long n,
                std::initializer_list<std::string_view> args) {
  if (CurrentLanguage() == Language::kChinese) {
    if (const std::string_view* found = Chinese().Find(singular)) return FillIn(*found, args);
  }
  return FillIn(n == 1 ? singular : plural, args);
}

std::string ErrorText(int error) {
  // The C library's own texts follow the C locale, which this program never
  // changes; the common failures of files and pipes have Chinese here.
  static const std::unordered_map<int, const char*> kKnown = {
      {ENOENT, TrNoop("No such file or directory")},
      {EACCES, TrNoop("Permission denied")},
      {EPERM, TrNoop("Operation not permitted")},
      {EISDIR, TrNoop("Is a directory")},
      {ENOTDIR, TrNoop("Not a directory")},
      {ENOSPC, TrNoop("No space left on device")},
      {EDQUOT, TrNoop("Disk quota exceeded")},
      {EROFS, TrNoop("Read-only file system")},
      {EEXIST, TrNoop("File exists")},
      {EIO, TrNoop("Input/output error")},
      {EMFILE, TrNoop("Too many open files")},
      {ENFILE, TrNoop("Too many open files in system")},
      {ENAMETOOLONG, TrNoop("File name too long")},
      {ELOOP, TrNoop("Too many levels of symbolic links")},
      {EFBIG, TrNoop("File too large")},
      {EPIPE, TrNoop("Broken pipe")},
      {ENXIO, TrNoop("No such device or address")},
      {EBUSY, TrNoop("Device or resource busy")},
      {ETXTBSY, TrNoop("Text file busy")},
      {EINVAL, TrNoop("Invalid argument")},
      {ENOMEM, TrNoop("Cannot allocate memory")},
      {EAGAIN, TrNoop("Resource temporarily unavailable")},
      {EBADF, TrNoop("Bad file descriptor")},
      {ENODEV, TrNoop("No such device")},
      {ECONNREFUSED, TrNoop("Connection refused")},
  };
  const auto known = kKnown.find(error);
  if (known != kKnown.end()) return std::string(Tr(known->second));
  if (CurrentLanguage() == Language::kEnglish) return std::strerror(error);
  return Tr("system error %1", {std::to_string(error)});
}

}  // namespace keldwick
