#pragma once
// Export: the marked snip written to a PNG file the user names in the save
// dialog. It also goes to the clipboard and into the Coop: Postmarks when the
// file was written, the waiting queue when the dialog was cancelled or the
// write failed.
#include <ctime>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/dispatch.h"
#include "platform/host.h"

namespace tarvo::pen {

// "tarvo-YYYY-MM-DD-HHMMSS.png" for this local time.
std::string export_file_name(const std::tm& local);
// The chosen path with ".png" added when it has no extension.
std::string with_png_extension(const std::string& path);

// The command: runs on the task runner and answers through the reply once the
// dialog has closed and the file was written (null, "nothing held by the pen"
// or "couldn't write the PNG: {}").
void pen_export(app::App& app, const app::Args& args, std::shared_ptr<platform::Reply> reply);

}  // namespace tarvo::pen
