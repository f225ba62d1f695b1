/*
 * Checks the ServiceLocator registry: lazy creation, sharing, failure and nested lookup. It is
 * reached through static calls, so what one test registers would be visible to the next, and the
 * fixture therefore resets it around each test. Each test registers a factory or an instance,
 * calls get, and judges sharing by comparing raw pointers.
 */
#include "core/ServiceLocator.h"

#include <gtest/gtest.h>

using namespace varnel;

namespace {
struct Widgety {
    int id = 0;
};
struct Unregistered {};
struct Player {};

class ServiceLocatorTest : public ::testing::Test {
protected:
    // Resetting before as well as after keeps a test independent of whatever ran earlier in the
    // process.
    void SetUp() override { ServiceLocator::resetForTesting(); }
    void TearDown() override { ServiceLocator::resetForTesting(); }
};

TEST_F(ServiceLocatorTest, UnregisteredTypeFailsWithStateErrorAndStaysUnregistered) {
    try {
        ServiceLocator::get<Unregistered>();
        // Without this a get that returned normally would let the test pass, since the catch block
        // would just be skipped.
        FAIL() << "expected StateError";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Тип Unregistered не зарегистрирован в ServiceLocator"));
    }
    EXPECT_FALSE(ServiceLocator::isRegistered<Unregistered>());
}

TEST_F(ServiceLocatorTest, SingletonIsCreatedLazilyOnce) {
    int calls = 0;
    ServiceLocator::registerFactory<Widgety>([&] {
        ++calls;
        // The id records which factory call built the object, so an extra run shows up in the data
        // too.
        return std::make_shared<Widgety>(Widgety{calls});
    });
    EXPECT_TRUE(ServiceLocator::isRegistered<Widgety>());
    EXPECT_EQ(calls, 0) << "registration must not run the factory";
    auto a = ServiceLocator::get<Widgety>();
    auto b = ServiceLocator::get<Widgety>();
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(calls, 1);
}

TEST_F(ServiceLocatorTest, NonSingletonGivesANewObjectPerRequest) {
    ServiceLocator::registerFactory<Player>([] { return std::make_shared<Player>(); }, false);
    auto a = ServiceLocator::get<Player>();
    auto b = ServiceLocator::get<Player>();
    EXPECT_NE(a.get(), b.get());
}

TEST_F(ServiceLocatorTest, RegisterInstanceReturnsThatObject) {
    auto obj = std::make_shared<Widgety>(Widgety{42});
    ServiceLocator::registerInstance<Widgety>(obj);
    EXPECT_TRUE(ServiceLocator::isRegistered<Widgety>());
    EXPECT_EQ(ServiceLocator::get<Widgety>().get(), obj.get());
}

TEST_F(ServiceLocatorTest, FailingFactoryIsNotCachedAndIsRetried) {
    int calls = 0;
    ServiceLocator::registerFactory<Widgety>([&]() -> std::shared_ptr<Widgety> {
        // The counter goes up before the throw, so the retry sees 2 and builds an object with id
        // 2. The third get must reuse that object, which leaves calls at 2.
        if (++calls == 1) throw std::runtime_error("native library cannot be bound");
        return std::make_shared<Widgety>(Widgety{calls});
    });
    EXPECT_THROW(ServiceLocator::get<Widgety>(), std::runtime_error);
    auto second = ServiceLocator::get<Widgety>();
    EXPECT_EQ(second->id, 2);
    EXPECT_EQ(ServiceLocator::get<Widgety>().get(), second.get());
    EXPECT_EQ(calls, 2);
}

TEST_F(ServiceLocatorTest, ReRegistrationAfterCreationKeepsTheFirstObject) {
    ServiceLocator::registerFactory<Widgety>([] { return std::make_shared<Widgety>(Widgety{1}); });
    auto first = ServiceLocator::get<Widgety>();
    ServiceLocator::registerFactory<Widgety>([] { return std::make_shared<Widgety>(Widgety{2}); });
    EXPECT_EQ(ServiceLocator::get<Widgety>().get(), first.get());
    EXPECT_EQ(ServiceLocator::get<Widgety>()->id, 1);
}

TEST_F(ServiceLocatorTest, FactoriesResolveDependenciesDepthFirst) {
    struct Dep {
        int v = 7;
    };
    struct Top {
        std::shared_ptr<Dep> dep;
    };
    std::vector<std::string> order;
    // Top is registered before Dep on purpose: its factory looks Dep up when it runs, not when it
    // is registered, so registration order is irrelevant. The nested get also requires that a
    // factory may call back into the locator.
    ServiceLocator::registerFactory<Top>([&] {
        order.push_back("top-begin");
        auto t = std::make_shared<Top>(Top{ServiceLocator::get<Dep>()});
        order.push_back("top-end");
        return t;
    });
    ServiceLocator::registerFactory<Dep>([&] {
        order.push_back("dep");
        return std::make_shared<Dep>();
    });
    EXPECT_EQ(ServiceLocator::get<Top>()->dep->v, 7);
    EXPECT_EQ(order, (std::vector<std::string>{"top-begin", "dep", "top-end"}));
}
}  // namespace
