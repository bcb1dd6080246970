#pragma once
// The maker-wide switch that turns usage analytics off on a machine.

// True when "DisableAnalytics" under HKLM\Software\Quillmere is a text value, whatever it holds.
bool IsAnalyticsDisabled();
