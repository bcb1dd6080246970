#pragma once
// Where usage data and error reports go.

// The collection host of the web-analytics service.
inline constexpr char kAnalyticsHost[] = "analytics.quillmere.example";
// The maker's web site, as the analytics hits' "Origin".
inline constexpr char kWebOrigin[] = "https://quillmere.example";
// The recipient (and envelope sender) of error reports.
inline constexpr char kSupportAddress[] = "support@quillmere.example";
// The domain of the report's sender address.
inline constexpr char kMailDomain[] = "quillmere.example";
// The mail exchanger of that domain; reports are delivered to it on port 25.
inline constexpr char kMailExchanger[] = "mail.quillmere.example";
