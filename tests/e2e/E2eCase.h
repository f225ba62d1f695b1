#pragma once

// The gtest side of an end-to-end case: a clean E2eSession per case, named
// after the case, whose artifacts are kept when the case fails.
#include "E2eSession.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace varnel::e2e {

class E2eCase : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        session = std::make_unique<E2eSession>(QString::fromLatin1(info->test_suite_name()) + u'.' + QString::fromLatin1(info->name()));
    }
    void TearDown() override {
        if (HasFailure() && session) session->keepArtifacts();
        session.reset();
    }

    // Preferences of the usual user, then the program up to its ready engine.
    void startDictationReadyProgram(bool onboardingCompleted = true) {
        QString error;
        ASSERT_TRUE(session->writeDictationPreferences(onboardingCompleted, &error)) << error.toStdString();
        session->startProgram();
        ASSERT_TRUE(session->waitForEngineReady())
            << "the default engine never reported ready (\"[main] STT движок (<name>) готов\"); console:\n"
            << session->console().toStdString();
    }

    std::unique_ptr<E2eSession> session;
};

}  // namespace varnel::e2e
