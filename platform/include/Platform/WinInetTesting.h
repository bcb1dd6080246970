#pragma once
// The Internet layer's recording mode for tests: requests are recorded instead of sent and
// complete at once, successfully, on the worker (the callback runs as for a real request).

#include "Platform/Types.h"

#include <string>
#include <vector>

namespace platform {

// One request as HttpSendRequestA received it.
struct RecordedInternetRequest {
  std::string agent;    // the session's agent
  std::string url;      // scheme, host, port and object name: "https://host:443/g/collect?..."
  std::string object;   // the object name as given
  std::string verb;
  std::string referrer;
  std::string headers;  // the header block as given
  DWORD flags = 0;      // the request's flags
  DWORD bodyLength = 0;
};

// Turns recording on or off (off at start); turning it on forgets earlier records.
void RecordInternetRequests(bool bOn);
// The requests recorded so far, in send order.
std::vector<RecordedInternetRequest> RecordedInternetRequests();

}  // namespace platform
