#pragma once
// The run mode: the renderer found where the installer put it, started in the screensaver mode
// and waited for, so that the screensaver runs as long as the renderer does.

#include <string>

// The full path of the first existing (file or folder) of: the screensaver file's own folder,
// "AppPath" of the settings key, "InstallLocation" of the two uninstall keys, the product's
// folder under Program Files, each followed by name; empty when none exists. The current
// folder is never searched, nor a relative folder value: whatever lay there under the name
// would be run.
std::string FindProductFile(const std::string& name);

// The path up to and including its last backslash; empty when it has none.
std::string DirectoryOfPath(const std::string& path);

// The working folder for the renderer found at path: "AppPath" or the first "InstallLocation"
// as stored when the renderer was found in that folder, else the found file's own folder, so a
// stale installer value never makes the start fail.
std::string RendererWorkingDirectory(const std::string& path);

// Finds the renderer, starts it with its quoted path as the whole command line and waits for
// its end. A missing renderer or a failed start is told in a message box ("Error!"). SIGTERM
// meanwhile goes on to the renderer, and the wait for its end returns as ever; before the start,
// none is made.
void RunRenderer();
