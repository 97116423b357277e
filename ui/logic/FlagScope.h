// Sets a flag for one scope and clears it on every way out:
//
//     TFlagScope filling(bAutoSetting);   // true here, false after
//
// Works with a plain bool and with std::atomic<bool>.
#pragma once

template <class Flag>
class TFlagScope {
public:
    explicit TFlagScope(Flag& flag) : flag_(flag) { flag_ = true; }
    ~TFlagScope() { flag_ = false; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    Flag& flag_;
};
