#include "http/hand_off.h"

#include "text/memory_stream.h"

namespace keldwick::detail {
namespace {

// Flags travel as texts; only "0" turns one off, so a stream that lacks the
// item keeps the default of a flag that is on.
std::string_view FlagText(bool on) { return on ? "1" : "0"; }
bool FlagOn(const Text& item, bool byDefault) { return item.empty() ? byDefault : item != "0"; }

}  // namespace

void WriteRequest(FileNumber stream, const RequestFields& f) {
  WriteItems(stream,
             {TextItem(kRequestMarker), TextItem(f.url), TextItem(f.verb), TextItem(f.proxy),
              TextItem(f.userName), TextItem(f.password), TextItem(f.headerText),
              TextItem(f.postData), TextItem(f.cookieText), TextItem(f.userAgent),
              TextItem(f.caFile), TextItem(FlagText(f.followRedirects)),
              TextItem(FlagText(f.carryCookies)), TextItem(FlagText(f.reuseConnections))});
}

std::optional<RequestFields> ReadRequest(FileNumber stream) {
  SeekToStart(stream);
  Text marker;
  if (!ReadItems(stream, {TextSlot(marker)}) || marker != kRequestMarker) {
    SeekToStart(stream);
    return std::nullopt;
  }
  RequestFields f;
  Text follow, carry, reuse;
  ReadItems(stream, {TextSlot(f.url), TextSlot(f.verb), TextSlot(f.proxy), TextSlot(f.userName),
                     TextSlot(f.password), TextSlot(f.headerText), TextSlot(f.postData),
                     TextSlot(f.cookieText), TextSlot(f.userAgent), TextSlot(f.caFile),
                     TextSlot(follow), TextSlot(carry), TextSlot(reuse)});
  f.followRedirects = FlagOn(follow, true);
  f.carryCookies = FlagOn(carry, false);
  f.reuseConnections = FlagOn(reuse, true);
  return f;
}

void WriteReply(FileNumber stream, const ReplyFields& reply) {
  WriteItems(stream, {TextItem(kReplyMarker), TextItem(reply.headers), BytesItem(reply.body),
                      TextItem(reply.cookieText),
                      TextItem(IntegerToText(static_cast<std::int32_t>(reply.failure)))});
}

std::optional<ReplyFields> ReadReply(FileNumber stream) {
  SeekToStart(stream);
  Text marker;
  ReplyFields reply;
  Text failure;
  ReadItems(stream, {TextSlot(marker), TextSlot(reply.headers), BytesSlot(reply.body),
                     TextSlot(reply.cookieText), TextSlot(failure)});
  if (marker != kReplyMarker) return std::nullopt;
  const double number = TextToNumber(failure);
  if (number >= 0 && number <= static_cast<double>(RequestFailure::kOther)) {
    reply.failure = static_cast<RequestFailure>(static_cast<int>(number));
  } else {
    reply.failure = RequestFailure::kOther;
  }
  return reply;
}

}  // namespace keldwick::detail
