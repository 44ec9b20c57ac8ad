#include "pattern/utf8_page.h"

#include "text/codepage.h"

namespace keldwick {

Text Utf8ToAnsi(std::string_view body) {
  // The page text ends before the first U+0000. In UTF-8 only the zero byte
  // encodes it and no other sequence contains one, so cutting the bytes first
  // gives the same text as decoding and cutting afterwards.
  return Utf8ToGbk(body.substr(0, body.find('\0'))).Bytes();
}

}  // namespace keldwick
