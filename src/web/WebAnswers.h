#pragma once
// The answer helpers of the web service and the remote commands:
//   SendJSON      content type "application/json", body AsJSon(true, true) of the node;
//   SendText      content type "text/plain; charset=UTF-8", body the text (slot names and
//                 stream titles are UTF-8);
//   SendNotFound  status 404, body "not found", no content type (the default applies).
// Thread contract: the thread that handles the request and owns the response.
#include <string>

#include "web/HttpResponse.h"
#include "web/PersistentJson.h"

namespace velloran::web {

void SendJSON(THttpResponse& response, const TPersistentNode& node);
void SendText(THttpResponse& response, const std::string& text);
void SendNotFound(THttpResponse& response);

}  // namespace velloran::web
