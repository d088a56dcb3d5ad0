// Drives the real clipboard, input and focus services from standard input, one
// command a line, and answers one line each:
//   image W H | text S | plain-text S | mark | paste | type S | get-text |
//   get-image | focus | quit
// S is the rest of the line. The clipboard keeps serving between commands.
#include <fmt/format.h>

#include <iostream>
#include <string>

#include "platform/linux/backend.h"

int main() {
  using namespace tarvo;
  using namespace tarvo::platform;
  auto backend = linux_backend::make_backend();
  Platform& p = backend->platform();
  std::string line;
  auto answer = [](const Status& s) {
    std::cout << (s ? std::string("OK") : "ERR " + s.error()) << std::endl;
  };
  while (std::getline(std::cin, line)) {
    std::string cmd = line.substr(0, line.find(' '));
    std::string rest = line.size() > cmd.size() ? line.substr(cmd.size() + 1) : "";
    if (cmd == "image") {
      Image img;
      std::sscanf(rest.c_str(), "%u %u", &img.width, &img.height);
      img.rgba.resize(size_t(img.width) * img.height * 4);
      for (size_t i = 0; i < img.rgba.size(); i += 4) {
        size_t px = i / 4;
        img.rgba[i] = uint8_t(px % img.width);
        img.rgba[i + 1] = uint8_t(px / img.width);
        img.rgba[i + 2] = uint8_t(px * 7);
        img.rgba[i + 3] = 255;
      }
      answer(p.clipboard->set_image(img, true));
    } else if (cmd == "text") {
      answer(p.clipboard->set_text(rest, true));
    } else if (cmd == "plain-text") {
      answer(p.clipboard->set_text(rest, false));
    } else if (cmd == "mark") {
      answer(p.clipboard->mark_private());
    } else if (cmd == "paste") {
      Status s = p.input->key(Key::Control, true);
      if (s) s = p.input->key(Key::V, true);
      if (s) s = p.input->key(Key::V, false);
      Status up = p.input->key(Key::Control, false);
      answer(s ? up : s);
    } else if (cmd == "type") {
      answer(p.input->type_text(rest));
    } else if (cmd == "get-text") {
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
    } else if (cmd == "quit") {
      break;
    } else {
      std::cout << "ERR unknown command" << std::endl;
    }
  }
  return 0;
}
