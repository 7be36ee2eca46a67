/*
 * Checks set, read and removal on one thread, then runs the same operations from four threads at
 * once on one shared dictionary. The threads assert nothing; what is checked is that they finish
 * and that the dictionary still clears afterwards.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/utilities/VZUMutableDictionary.h"

namespace {

using utilities::VZUMutableDictionary;

TEST(VZUMutableDictionaryTest, SingleOperationsFromManyThreads) {
    VZUMutableDictionary dictionary;
    dictionary.setObject(foundation::Value("v"), "k");
    EXPECT_EQ(dictionary.objectForKeyedSubscriptForTesting("k"), foundation::Value("v"));
    dictionary.setObject(std::nullopt, "k");
    EXPECT_EQ(dictionary.objectForKeyedSubscriptForTesting("k"), std::nullopt);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&dictionary, t] {
            for (int i = 0; i < 2000; ++i) {
                // Each thread cycles through 50 keys of its own, so t = 2 and i = 1999 give
                // "2:49". Another thread may clear the dictionary between the write and the read,
                // so the value read is not compared.
                const std::string key = std::to_string(t) + ":" + std::to_string(i % 50);
                dictionary.setObject(foundation::Value(i), key);
                (void)dictionary.objectForKeyedSubscriptForTesting(key);
                if (i % 500 == 0) dictionary.removeAllObjectsForTesting();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    dictionary.removeAllObjectsForTesting();
    EXPECT_EQ(dictionary.objectForKeyedSubscriptForTesting("0:1"), std::nullopt);
}

}  // namespace
