#pragma once

// Helpers for the options sheet tests: a QApplication, a sheet over plain
// live settings with captured message boxes and file dialogs, and the
// operator's actions (pick a list entry, type into a field, click).

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <memory>
#include <vector>

#include "app/options_rules.hpp"
#include "settings/live_settings.hpp"
#include "ui/options_sheet.hpp"
#include "ui/ui_test_app.hpp"

namespace vantrel::testing {

// The test program's one QApplication (never destroyed: tearing it down
// during static destruction crashes).
inline void EnsureApplication() { vantrel::test::EnsureApp(); }

// Opens the list and clicks the entry, as the operator does.
inline void ChooseEntry(QComboBox* box, const QString& text) {
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(box->isEnabled()) << text.toStdString();
  const int index = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  ASSERT_GE(index, 0) << "no entry " << text.toStdString();
  box->showPopup();
  QAbstractItemView* view = box->view();
  const QRect rect = view->visualRect(view->model()->index(index, 0));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
  if (view->isVisible()) box->hidePopup();
  ASSERT_EQ(box->currentText(), text);
}

// Replaces the field's text by typing; characters beyond Latin-1 arrive as
// key events carrying the text, as an input method delivers them.
inline void TypeInto(QLineEdit* edit, const QString& text) {
  ASSERT_NE(edit, nullptr);
  ASSERT_TRUE(edit->isEnabled());
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  for (qsizetype i = 0; i < text.size(); ++i) {
    // One key event per character; a surrogate pair is one character.
    const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const QString c = text.mid(i, n);
    i += n - 1;
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, c);
    QApplication::sendEvent(edit, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, c);
    QApplication::sendEvent(edit, &release);
  }
  ASSERT_EQ(edit->text(), text);
}

// Clicks a button; a check box on its indicator, since a wide box only
// reacts to its indicator and text.
inline void Click(QAbstractButton* button) {
  ASSERT_NE(button, nullptr);
  if (auto* box = qobject_cast<QCheckBox*>(button)) {
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
  } else {
    QTest::mouseClick(button, Qt::LeftButton);
  }
}

struct Message {
  QString text;
  QString caption;
};

// A sheet over plain live settings: every apply notice, message box and file
// dialog is recorded instead of reaching a controller or the screen.
class SheetHarness {
 public:
  explicit SheetHarness(const LiveSettings& start = LiveSettings{}) : settings(start) {
    EnsureApplication();
    COptionsSheet::Sources sources;
    sources.devices = [] {
      return std::vector<CaptureDeviceInfo>{{"default", "Built-in Audio (Default)"},
                                            {"hw:CARD=USB,DEV=0", "USB Microphone"},
                                            {"tone", "Test Tone (1 kHz, -18 dBFS)"}};
    };
    sources.hostAddress = [] { return std::string("192.0.2.44"); };
    sheet = std::make_unique<COptionsSheet>(
        settings, [this](int code) { notices.push_back(code); }, nullptr, sources);
    sheet->Dialogs().showMessage = [this](const QString& text, const QString& caption) {
      messages.push_back({text, caption});
    };
    sheet->Dialogs().runFileDialog = [this](QFileDialog& dialog) {
      fileDialogFilters = dialog.nameFilters();
      fileDialogSaveMode = dialog.acceptMode() == QFileDialog::AcceptSave;
      fileDialogSuffix = dialog.defaultSuffix();
      return fileDialogAnswer;
    };
  }

  // Constructing the sheet already built the pages (hidden); a load
  // rebuilds them. The Audio notice of the build is not kept.
  void Build(bool show = true) {
    sheet->Rebuild(show);
    if (show) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    }
    notices.clear();
  }

  QTabWidget* Tabs() const { return sheet->findChild<QTabWidget*>(); }

  // Clicks the page's tab and returns the page.
  QWidget* OpenPage(const QString& title) {
    QTabWidget* tabs = Tabs();
    for (int i = 0; i < tabs->count(); ++i) {
      if (tabs->tabText(i) == title) {
        QTabBar* bar = tabs->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
        EXPECT_EQ(tabs->currentIndex(), i);
        return tabs->widget(i);
      }
    }
    ADD_FAILURE() << "no page " << title.toStdString();
    return nullptr;
  }

  template <typename T>
  T* Find(QWidget* page, const char* name) const {
    T* w = page->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  QAbstractButton* Apply(QWidget* page) const { return Find<QAbstractButton>(page, "applyButton"); }

  LiveSettings settings;
  std::vector<int> notices;
  std::vector<Message> messages;
  QStringList fileDialogFilters;
  bool fileDialogSaveMode = false;
  QString fileDialogSuffix;
  QString fileDialogAnswer;
  std::unique_ptr<COptionsSheet> sheet;
};

}  // namespace vantrel::testing
