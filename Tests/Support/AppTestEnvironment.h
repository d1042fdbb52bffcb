// Test scaffolding for the app model: one temporary HOME (with XDG folders inside it) per
// test program, set before anything reads the environment, and one QCoreApplication.
//
//   class MyTest : public qxtest::AppTest { ... };  // an empty settings store, clean folders
//   qxtest::spinUntil([&] { return done; });       // runs the event loop
#pragma once

#include "Support/TempFolder.h"

#include <QCoreApplication>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace qxtest {

// The temporary home folder of this test program.
const std::string& home();
// The file of the settings store AppTest gave the application for the current test.
QString settingsFile();
// The program's QCoreApplication, created on first use.
QCoreApplication& app();

// Runs the event loop until `done` holds or `limit` passes; returns `done()`.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));
// Runs the event loop until no more posted events are waiting.
void drainEvents();

// A test with an empty home and a settings store of its own (AppSettings::useStore), empty:
// every folder under the home removed.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string inHome(const std::string& relative) const { return home() + "/" + relative; }
};

}  // namespace qxtest
