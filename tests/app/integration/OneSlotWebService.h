#pragma once
// A web server on a free loopback port serving one slot's web service to anonymous callers with
// read-only access, as a station's scripts reach it; stopped when it goes.
// Thread contract: the test's thread; the slot outlives it.
#include "slots/TSlotInfo.h"
#include "web/TWebService.h"
#include "web/WebFileList.h"
#include "web/WebServer.h"

namespace velloran::app::test {

class OneSlotWebService {
 public:
  explicit OneSlotWebService(slots::TSlotInfo* slot)
      : service_(Slots(slot)), server_(Options(&noFiles_), nullptr, &service_) {
    web::TWebServerSettings settings;
    settings.port = "127.0.0.1:0";
    settings.anonymousAccess = web::TAccessLevel::alReadOnly;
    server_.Start(settings);
  }
  ~OneSlotWebService() { server_.Stop(); }
  OneSlotWebService(const OneSlotWebService&) = delete;
  OneSlotWebService& operator=(const OneSlotWebService&) = delete;

  uint16_t Port() const { return server_.Port(); }

 private:
  static web::TWebSlots Slots(slots::TSlotInfo* slot) {
    web::TWebSlots slots;
    slots.count = [] { return 1; };
    slots.slot = [slot](int index) { return index == 0 ? slot : nullptr; };
    return slots;
  }
  static web::TWebServerOptions Options(web::TWebFileList* files) {
    web::TWebServerOptions options;
    options.files = files;
    return options;
  }

  web::TWebFileList noFiles_;
  web::TWebService service_;
  web::TWebServer server_;
};

}  // namespace velloran::app::test
