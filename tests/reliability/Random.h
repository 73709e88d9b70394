#pragma once

#include <QtGlobal>
#include <random>

namespace skyloom::reliability {

// The random moments of one test: from SKYLOOM_RELIABILITY_SEED when set
// (to replay a failure), else fresh; the seed goes into the figures.
class TestRandom {
  public:
    TestRandom();
    quint32 seed() const { return seed_; }
    // A whole number in [low, high].
    int between(int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(engine_);
    }
    std::mt19937& engine() { return engine_; }

  private:
    quint32 seed_;
    std::mt19937 engine_;
};

inline TestRandom::TestRandom()
    : seed_(qEnvironmentVariableIsSet("SKYLOOM_RELIABILITY_SEED")
                ? quint32(qEnvironmentVariableIntValue("SKYLOOM_RELIABILITY_SEED"))
                : std::random_device()()),
      engine_(seed_) {}

}  // namespace skyloom::reliability
