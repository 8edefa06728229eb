#pragma once
// The answers of the compliance routes of a slot:
//   /ws/slot/N/loudness?start=ISO&end=ISO  JSON: the loudness of the files and of the minutes
//                                          that started in the window, and the live short-term
//                                          value; a missing or unreadable time fails the
//                                          request ("Date parse error")
//   /ws/slot/N/continuity?start=ISO&end=ISO  JSON: the continuity report of the files that
//                                          started in the window (slots/ContinuityReport.h);
//                                          read access as for the loudness
//   /ws/slot/N/verify[?start=ISO&end=ISO]  JSON: the slot folder checked against its hash chain
//                                          (files that started in the window, or all); admin
//                                          only (403 otherwise)
// Thread contract: handler-pool threads, concurrently. Each opens its own database connection and
// reads the slot only through its locked readers; the check hashes files on the connection's
// own thread, never on the main or the pull thread.
#include "web/AccessLevel.h"
#include "web/HttpRequest.h"
#include "web/HttpResponse.h"

namespace velloran::slots {
class TSlotInfo;
}

namespace velloran::web {

void SendSlotLoudness(slots::TSlotInfo& slot, const THttpRequest& request, THttpResponse& response);
void SendSlotContinuity(slots::TSlotInfo& slot, const THttpRequest& request,
                        THttpResponse& response);
void SendSlotVerify(slots::TSlotInfo& slot, const THttpRequest& request, THttpResponse& response,
                    TAccessLevel accessLevel);

}  // namespace velloran::web
