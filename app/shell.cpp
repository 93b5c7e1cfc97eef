#include "app/shell.hpp"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include "app/app_scope.hpp"
#include "app/app_state.hpp"
#include "app/theme.hpp"

Shell::Shell(QWidget* parent) : QWidget(parent), tabs_(new QTabBar(this)), pages_(new QStackedWidget(this)) {
  setObjectName("shell");
  setWindowTitle("Morv");
  tabs_->setObjectName("tabs");
  tabs_->addTab("Design");
  tabs_->addTab("Laser");
  tabs_->setExpanding(false);
  tabs_->setDrawBase(false);
  // The selected tab carries the accent.
  tabs_->setStyleSheet(QString("QTabBar::tab { padding: 6px 18px; border: none; background: transparent; }"
                               "QTabBar::tab:selected { color: %1; border-bottom: 2px solid %1; }")
                           .arg(theme::seed.name()));

  auto* design = new QWidget(pages_);
  design->setObjectName("designArea");
  design->setAutoFillBackground(true);
  QPalette surface = design->palette();
  surface.setColor(QPalette::Window, theme::surface);
  design->setPalette(surface);
  auto* laser = new QWidget(pages_);
  laser->setObjectName("laserArea");
  pages_->setObjectName("pages");
  pages_->addWidget(design);
  pages_->addWidget(laser);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(tabs_, 0, Qt::AlignHCenter);
  layout->addWidget(pages_, 1);

  auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
  quit->setObjectName("quitShortcut");
  quit->setContext(Qt::ApplicationShortcut);
  connect(quit, &QShortcut::activated, &exitGuards_, &ExitGuards::requestExit);
  connect(&exitGuards_, &ExitGuards::exitAllowed, this, [] { QCoreApplication::quit(); });
}

void Shell::closeEvent(QCloseEvent* event) {
  // The guards decide; quitting, when they allow it, ends the window.
  event->ignore();
  exitGuards_.requestExit();
}

void Shell::attach() {
  AppScope::of(this);
  connect(tabs_, &QTabBar::currentChanged, this,
          [this](int index) { AppScope::read(this).setTab(index == 1 ? AppTab::laser : AppTab::design); });
  refresh();
}

void Shell::refresh() {
  const int index = AppScope::read(this).tab() == AppTab::laser ? 1 : 0;
  if (tabs_->currentIndex() != index) tabs_->setCurrentIndex(index);
  pages_->setCurrentIndex(index);
}
