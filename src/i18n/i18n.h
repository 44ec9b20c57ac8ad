// The language a person reads: every message of the core, the command line
// and the window is written in English in the code and looked up, for
// Chinese, in the Chinese message catalogue (po/zh_CN.po, compiled by msgfmt
// at build time and embedded in the program). Chinese is the default: a
// locale that is unset, C, POSIX or zh_*; English runs when the locale asks
// for it (en_*). Machine-read names (options, settings, CSV columns, JSON
// keys) are never looked up.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace keldwick {

enum class Language { kChinese, kEnglish };

// The language the environment asks for, in gettext's order: the first
// English or Chinese entry of LANGUAGE (a colon-separated list), else the
// first of LC_ALL, LC_MESSAGES and LANG that is set and not empty. A locale
// of another language falls back to Chinese, the program's own language.
// Unlike gettext, LANGUAGE counts under the C locale too: gettext passes it
// over there because a C locale cannot show the translation's characters,
// while this program writes UTF-8 whatever the locale.
// Each argument is the variable's value, or nullptr when it is unset.
Language LanguageFrom(const char* language, const char* lcAll, const char* lcMessages,
                      const char* lang);

// The language of this process, read from its environment once.
Language CurrentLanguage();

// Returns `message` in the current language.
std::string_view Tr(const char* message);

// Returns `message` in the current language with %1 ... %9 replaced by
// `args`, in that order ("%%" stands for "%").
std::string Tr(const char* message, std::initializer_list<std::string_view> args);

// Returns `singular` or `plural` for the count `n` in the current language,
// with %1 ... %9 replaced by `args` (Chinese has one form for every count).
std::string TrN(const char* singular, const char* plural, unsigned long long n,
                std::initializer_list<std::string_view> args);

// Marks `message` for the catalogue where it is looked up later, e.g. in a
// table of static texts.
constexpr const char* TrNoop(const char* message) { return message; }

// Returns `pattern` with %1 ... %9 replaced by `args` ("%%" for "%").
std::string FillIn(std::string_view pattern, std::initializer_list<std::string_view> args);

// Why a system call failed with `error` (an errno value), in the current
// language.
std::string ErrorText(int error);

// The messages that `language` gives to the English texts of the code: the
// catalogue's own translation, or the English text itself. For tests and for
// the window, which shows what the catalogue holds.
std::string_view Translate(Language language, const char* message);

}  // namespace keldwick
