#include "delivery/classify.h"

#include <gtest/gtest.h>

#include "delivery_world.h"

namespace tarvo::delivery {
namespace {

using testing::element;

TEST(ClassifyFocus, TestsInTheirOrder) {
  struct Case {
    const char* type;
    const char* name;
    const char* cls;
    FocusKind want;
  } cases[] = {
      {"Edit", "", "", FocusKind::NoTextField},
      {"Edit", " \t\u00a0\u3000", "", FocusKind::NoTextField},  // Unicode white space only
      {"Edit", "Message", "", FocusKind::TextField},
      {"ComboBox", "Search", "", FocusKind::TextField},
      {"Edit", "Chat input", "", FocusKind::TextField},
      {"Text", "Team chat", "", FocusKind::NoTextField},  // chat needs an edit or combo box
      {"Button", "Send", "", FocusKind::NoTextField},
      {"Edit", "Terminal 1", "", FocusKind::Terminal},  // before the chat and edit tests
      {"Edit", "TERMINAL chat", "", FocusKind::Terminal},
      {"Pane", "bash - xterm", "", FocusKind::Terminal},
      {"Pane", "", "VteTerminal", FocusKind::Terminal},
      {"Pane", "", "XTermWidget", FocusKind::Terminal},
      {"Terminal", "", "", FocusKind::Terminal},  // the accessibility layer's own terminal role
      {"Terminal", "Chat", "", FocusKind::Terminal},
      {"Edit", "Chat editor content", "", FocusKind::TextField},  // chat before code
      {"Edit", "Editor content, 3 lines", "", FocusKind::CodeField},
      {"Edit", "The editor is not accessible. Press Alt+F1 for options.", "", FocusKind::CodeField},
      {"Edit", "Input", "monaco-editor", FocusKind::CodeField},
      {"Edit", "Input", "native-edit-context inputarea", FocusKind::CodeField},
      {"Edit", "Body", "WpfTextView", FocusKind::CodeField},
      // Only A to Z are lowered: a dotted capital I does not become "i".
      {"Edit", "TERM\u0130NAL", "", FocusKind::TextField},
  };
  for (const Case& c : cases) {
    FocusReading r = classify_element(element(c.type, c.name, c.cls));
    EXPECT_EQ(r.kind, c.want) << c.type << " / " << c.name << " / " << c.cls;
    EXPECT_EQ(r.name, c.name);  // as read, not lowered
  }
}

TEST(ClassifyFocus, AnEditableElementIsAFieldWithoutAName) {
  struct Case {
    const char* type;
    const char* name;
    const char* cls;
    bool editable;
    FocusKind want;
  } cases[] = {
      {"Edit", "", "", true, FocusKind::TextField},     // a GTK text view, a document
      {"Edit", "", "", false, FocusKind::NoTextField},  // a read-only text view
      {"ComboBox", "", "", true, FocusKind::TextField},
      {"Button", "", "", true, FocusKind::NoTextField},  // only a field's role counts
      {"Terminal", "", "", true, FocusKind::Terminal},
      {"Edit", "", "monaco-editor", true, FocusKind::CodeField},
  };
  for (const Case& c : cases) {
    platform::FocusedElement e = element(c.type, c.name, c.cls);
    e.editable = c.editable;
    EXPECT_EQ(classify_element(e).kind, c.want) << c.type << " / " << c.cls << " / " << c.editable;
  }
}

TEST(ClassifyFocus, NoAnswerIsNoTextFieldWithoutAName) {
  EXPECT_EQ(classify_element(err("no accessibility bus")),
            (FocusReading{FocusKind::NoTextField, ""}));

  testing::DeliveryWorld w;
  w.focus.script({element("Edit", "Message")});
  EXPECT_EQ(classify_focus(w.app), (FocusReading{FocusKind::TextField, "Message"}));
  EXPECT_EQ(w.focus.timeouts(), std::vector<uint64_t>{kFocusReadTimeoutMs});
}

}  // namespace
}  // namespace tarvo::delivery
