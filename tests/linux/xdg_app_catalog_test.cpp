// The application entries that name terminals, read from real folders: each
// test points the XDG data folders at a folder of its own.
#include "platform/linux/xdg_app_catalog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tarvo::platform::linux_backend {
namespace {

namespace fs = std::filesystem;

// XdgAppCatalog is asked for two things here: the display name of a running program, and whether a
// program is a terminal. The first two tests pass entry text straight to its static functions, so
// no files are involved. The last one writes entries into temporary folders and points the XDG
// variables at them before it builds a catalog. Program names are matched without regard to case
// throughout.
TEST(XdgAppCatalog, AnApplicationIsNamedByItsEntry) {
  auto entry = [](const char* text, const char* file) {
    return XdgAppCatalog::read_entry(text, file);
  };
  // The order matters: Writer and Calc both run soffice with an option of their own, so the
  // earlier one gives the name.
  const std::vector<XdgAppCatalog::Entry> entries = {
      entry("[Desktop Entry]\nName=XTerm\nExec=xterm\nCategories=System;TerminalEmulator;\n",
            "debian-xterm.desktop"),
      // A suite's entries share one program, run by a script beside its ".bin".
      entry("[Desktop Entry]\nName=LibreOffice Writer\nExec=soffice --writer %U\n",
            "libreoffice-writer.desktop"),
      entry("[Desktop Entry]\nName=LibreOffice Calc\nExec=soffice --calc %U\n",
            "libreoffice-calc.desktop"),
      entry("[Desktop Entry]\nName=Text Editor\nName[de]=Texteditor\nExec=gedit %U\n"
            "[Desktop Action new]\nName=New Window\nExec=gedit --new-window\n",
            "org.gnome.gedit.desktop"),
  };
  struct Case {
    const char* exe;
    std::optional<std::string> name;
  } cases[] = {
      {"xterm", "XTerm"},
      {"XTERM", "XTerm"},
      {"soffice.bin", "LibreOffice Writer"},  // the first of equals
      {"gedit", "Text Editor"},               // not the action's, not a translation
      {"mousepad", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(XdgAppCatalog::name_for(entries, c.exe), c.name) << c.exe;

  // The suite's main entry, which passes no options, names it over the others.
  std::vector<XdgAppCatalog::Entry> suite = entries;
  // Added last on purpose, so it cannot win by position. Its Exec holds only the field code %U,
  // while Writer's has --writer and Calc's has --calc.
  suite.push_back(entry("[Desktop Entry]\nName=LibreOffice\nExec=soffice %U\n",
                        "libreoffice-startcenter.desktop"));
  EXPECT_EQ(XdgAppCatalog::name_for(suite, "soffice.bin"), std::optional<std::string>("LibreOffice"));
}

TEST(XdgAppCatalog, AnEntryNamesItsProgramsOnlyWhenItIsATerminal) {
  struct Case {
    const char* what;
    const char* text;
    const char* file;
    // Names are expected in lower case and without folders: /opt/Foo/Foo-Term gives "foo-term",
    // and org.foo.Term.desktop gives "org.foo.term". Being a set, it folds repeats, so the three
    // sources of "lxterminal" leave one name. In the env case the assignment is passed over and -u
    // takes X with it, which leaves kitty as the program.
    std::set<std::string> want;
  } cases[] = {
      {"exec, try-exec and the file's stem",
       "[Desktop Entry]\nName=LX\nTryExec=lxterminal\nExec=lxterminal\n"
       "Categories=GTK;System;TerminalEmulator;\n",
       "lxterminal.desktop",
       {"lxterminal"}},
      {"a path and arguments",
       "[Desktop Entry]\nExec=/opt/Foo/Foo-Term --login %U\n"
       "Categories=System;TerminalEmulator\n",
       "org.foo.Term.desktop",
       {"foo-term", "org.foo.term"}},
      {"past env and its variables",
       "[Desktop Entry]\nExec=env GDK_BACKEND=x11 -u X kitty\n"
       "Categories=TerminalEmulator;\n",
       "k.desktop",
       {"kitty", "k"}},
      {"quoted",
       "[Desktop Entry]\nExec=\"/usr/bin/my term\" -e\nCategories=TerminalEmulator;\n",
       "mt.desktop",
       {"my term", "mt"}},
      {"not a terminal",
       "[Desktop Entry]\nExec=mousepad %F\nCategories=Utility;TextEditor;\n",
       "mousepad.desktop",
       {}},
      {"a category that only starts alike",
       "[Desktop Entry]\nExec=x\nCategories=TerminalEmulatorTools;\n",
       "x.desktop",
       {}},
      {"an action's group is not the entry",
       "[Desktop Entry]\nExec=edit\nCategories=Utility;\n[Desktop Action term]\n"
       "Exec=xterm\nCategories=TerminalEmulator;\n",
       "edit.desktop",
       {}},
  };
  // Categories are compared as whole items between semicolons, and the last item counts with or
  // without a closing one. An entry that is no terminal gives an empty set, even its file's stem
  // left out.
  for (const Case& c : cases)
    EXPECT_EQ(XdgAppCatalog::terminal_names(c.text, c.file), c.want) << c.what;
}

TEST(XdgAppCatalog, LooksInTheDataHomeAndTheDataFolders) {
  // The process id keeps runs at the same time apart.
  fs::path root = fs::temp_directory_path() / ("tarvo-xdg-" + std::to_string(getpid()));
  fs::create_directories(root / "home/applications");
  // The extra level checks that entries in subfolders of applications are found too.
  fs::create_directories(root / "sys/applications/sub");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // catalog looks for it.
  std::ofstream(root / "home/applications/mine.desktop")
      << "[Desktop Entry]\nExec=my-terminal\nCategories=TerminalEmulator;\n";
  std::ofstream(root / "sys/applications/sub/sakura.desktop")
      << "[Desktop Entry]\nExec=Sakura\nCategories=TerminalEmulator;\n";
  std::ofstream(root / "sys/applications/gedit.desktop")
      << "[Desktop Entry]\nExec=gedit\nCategories=TextEditor;\n";
  // Both are set before the catalog is built, so the test holds whether it reads the folders then
  // or at the first question.
  setenv("XDG_DATA_HOME", (root / "home").c_str(), 1);
  setenv("XDG_DATA_DIRS", (root / "sys").c_str(), 1);
  XdgAppCatalog catalog;
  EXPECT_TRUE(catalog.is_terminal_emulator("my-terminal"));
  // The entry says Sakura and the question SAKURA, so neither side is in the lower case that names
  // are reduced to.
  EXPECT_TRUE(catalog.is_terminal_emulator("SAKURA"));
  // This entry lies in a searched folder, so the refusal comes from its category and not from a
  // missing file.
  EXPECT_FALSE(catalog.is_terminal_emulator("gedit"));
  EXPECT_FALSE(catalog.is_terminal_emulator(""));
  // The variables belong to the whole process and would otherwise point later tests at removed
  // folders.
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_DATA_DIRS");
  fs::remove_all(root);
}

}  // namespace
}  // namespace tarvo::platform::linux_backend
