// Drives the real clipboard, input and focus services, and the delivery steps
// built on them, from standard input, one command a line; answers one line each:
//   image W H | text S | plain-text S | mark | paste | type S | get-text |
//   get-image | focus | quit
// S is the rest of the line. The clipboard keeps serving between commands.
#include <fmt/format.h>

#include <iostream>
#include <string>

#include "app/app.h"
#include "delivery/clipboard.h"
#include "delivery/focus_input.h"
#include "platform/linux/backend.h"

// Each line is split at its first space into a command and the rest, and is handled before the
// next one is read, so answers come out in the order of the commands. std::endl flushes each
// answer, so a script reading through a pipe sees it at once. End of input leaves the loop just as
// quit does.
int main() {
  using namespace tarvo;
  using namespace tarvo::platform;
  auto backend = linux_backend::make_backend();
  Platform& p = backend->platform();
  app::App app(p);
  std::string line;
  // Shared by the commands whose only result is success or an error text.
  auto answer = [](const Status& s) {
    std::cout << (s ? std::string("OK") : "ERR " + s.error()) << std::endl;
  };
  while (std::getline(std::cin, line)) {
    std::string cmd = line.substr(0, line.find(' '));
    // The size check covers a line with no space, where substr would start past the end and throw.
    // Only one space is dropped, so "text  a" passes on " a" with its leading space.
    std::string rest = line.size() > cmd.size() ? line.substr(cmd.size() + 1) : "";
    if (cmd == "image") {
      Image img;
      std::sscanf(rest.c_str(), "%u %u", &img.width, &img.height);
      img.rgba.resize(size_t(img.width) * img.height * 4);
      // Four bytes a pixel: red follows the column, green the row, blue the pixel index times 7,
      // each cut to 8 bits. At width 300, pixel 301 is column 1 of row 1, and its blue is 2107 mod
      // 256 = 59. Misplaced rows or swapped channels thus show up. A zero width or height gives an
      // empty buffer, so the divisions by width are not reached.
      for (size_t i = 0; i < img.rgba.size(); i += 4) {
        size_t px = i / 4;
        img.rgba[i] = uint8_t(px % img.width);
        img.rgba[i + 1] = uint8_t(px / img.width);
        img.rgba[i + 2] = uint8_t(px * 7);
        img.rgba[i + 3] = 255;
      }
      std::cout << (delivery::put_image_on_clipboard(app, img) ? "OK" : "ERR refused") << std::endl;
    } else if (cmd == "text") {
      answer(p.clipboard->set_text(rest, true));
    } else if (cmd == "plain-text") {
      answer(p.clipboard->set_text(rest, false));
    } else if (cmd == "mark") {
      answer(p.clipboard->mark_private());
    } else if (cmd == "paste") {
      answer(delivery::send_paste_keys(app));
    } else if (cmd == "type") {
      answer(delivery::type_text(app, rest));
    } else if (cmd == "get-text") {
      // Two layers to unwrap: the outer one tells a failed read, the inner one a read that found
      // no text. The outer one must be tested first.
      auto r = p.clipboard->get_text();
      if (!r)
        std::cout << "ERR " << r.error() << std::endl;
      else if (!r->has_value())
        std::cout << "NONE" << std::endl;
      else
        std::cout << "TEXT " << **r << std::endl;
    } else if (cmd == "get-image") {
      auto r = p.clipboard->get_image();
      if (!r)
        std::cout << "ERR " << r.error() << std::endl;
      else if (!r->has_value())
        std::cout << "NONE" << std::endl;
      else
        std::cout << fmt::format("IMAGE {}x{} {}", (*r)->width, (*r)->height, (*r)->rgba.size())
                  << std::endl;
    } else if (cmd == "focus") {
      auto r = p.focus->focused_element(1500);
      if (!r)
        std::cout << "ERR " << r.error() << std::endl;
      else
        std::cout << fmt::format("FOCUS {}|{}|{}", r->control_type, r->name, r->class_name)
                  << std::endl;
    } else if (cmd == "last-focus") {
      // A false result is answered with NONE here, not with an error text as for focus.
      auto r = p.focus->last_focus();
      if (!r)
        std::cout << "NONE" << std::endl;
      else
        std::cout << fmt::format("LAST {}|{}|{}", r->pid, r->element.control_type, r->element.name)
                  << std::endl;
    } else if (cmd == "quit") {
      break;
    } else {
      std::cout << "ERR unknown command" << std::endl;
    }
  }
  return 0;
}
