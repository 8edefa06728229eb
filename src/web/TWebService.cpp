#include "web/TWebService.h"

#include "audio/devices/TDeviceInfoWithClients.h"
#include "core/Clock.h"
#include "slots/MaskedUrl.h"
#include "slots/TSlotInfo.h"

namespace velloran::web {

void TWebService::ExecuteCommand(const THttpRequest& request, THttpResponse& /*response*/,
                                 TAccessLevel /*accessLevel*/) {
  // The frame has already applied the access rules of the two command paths. Nothing is set on
  // the answer: every command is an empty 200, recognised or not.
  web::ExecuteCommand(request.Param("command"), requests_);
}

uint64_t TWebService::SecondsSince(uint64_t tick) {
  return SecondsSince(tick, TickCount64());
}

uint64_t TWebService::SecondsSince(uint64_t tick, uint64_t now) {
  return now >= tick ? (now - tick) / 1000 : 0;  // a tick set after now was read: just now
}

std::string TWebService::SourceText(const slots::TSlotInfo& slot, const std::string& noDevice) {
  switch (slot.RecordSource()) {
    case slots::rsSoundcard: {
      const audio::TDeviceInfoWithClients* device = slot.CurrentDeviceInfo();
      return device != nullptr ? device->Name() : noDevice;
    }
    case slots::rsStream:
      return slots::MaskedUrl(slot.StreamURL());
    case slots::rsDisabled:
      break;
  }
  return std::string();
}

}  // namespace velloran::web
