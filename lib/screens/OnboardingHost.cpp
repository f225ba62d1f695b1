/*
 * Adds a button to the placeholder page and runs the completion callback on each click; an empty
 * callback is skipped.
 */
#include "screens/OnboardingHost.h"

#include <QLayout>
#include <QPushButton>

namespace varnel {

OnboardingHost::OnboardingHost(std::function<void()> onCompleted, QWidget* parent)
    : PlaceholderPage(QStringLiteral("onboarding-host"), QStringLiteral("Welcome to Varnel"),
                      QStringLiteral("First-run set-up: permissions, engine and model."), false, parent) {
    auto* done = new QPushButton(QStringLiteral("Continue"), this);
    done->setObjectName(QStringLiteral("onboarding-complete"));
    // The layout comes from PlaceholderPage and ends in a stretch, so the button lands at the
    // bottom.
    layout()->addWidget(done);
    layout()->setAlignment(done, Qt::AlignHCenter);
    connect(done, &QPushButton::clicked, this, [onCompleted] {
        if (onCompleted) onCompleted();
    });
}

}  // namespace varnel
