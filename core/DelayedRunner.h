// The delayed runner: runs a method with one integer argument on the main
// thread after a delay, without holding up the caller, and the small "bound
// method" value that both it and the listener bus use to name a method of
// some object.
//
// Making a method value
// ---------------------
// A `TBoundMethod<Args...>` is an object pointer plus a code pointer, the
// pair a method reference of the original toolkit was. Make one with
// `MakeProc`, which generates one small static trampoline per method, so the
// trampoline's address stands for the method ("the code address"):
//
//     // a parameterless listener of the bus (Tproc, see ListenerBus.h)
//     TMeterLink::addListener(nStatus, MakeProc<&TInterfaceMainForm::UpdateStatus>(this));
//     // a delayed request: `void TInterfaceMainForm::UnloadLinkAsync(int)`
//     runDelayed(0, 0.1f, MakeProc<&TInterfaceMainForm::UnloadLinkAsync>(this));
//     // a free function or static member: `void Tick(int)`
//     runDelayed(7, 0.5f, MakeProc<&Tick>());
//
// The value's argument list follows the method's, so a `void()` method gives
// a `Tproc` and a `void(int)` method a `TDelayedProc`. The object must
// outlive every call made through the value; nothing is copied or owned.
// Two values made from the same method have the same code address whatever
// their objects, which is how the bus tells listeners apart.
#pragma once

#include <type_traits>
#include <utility>

template <class... Args>
struct TBoundMethod {
    using CodePointer = void (*)(void* object, Args... args);

    CodePointer Code = nullptr;
    void* Data = nullptr;

    constexpr TBoundMethod() = default;
    constexpr TBoundMethod(CodePointer code, void* data) : Code(code), Data(data) {}

    explicit operator bool() const { return Code != nullptr; }
    void operator()(Args... args) const { Code(Data, args...); }
    // Same method, whichever object it is bound to.
    bool sameCode(const TBoundMethod& other) const { return Code == other.Code; }
};

namespace bound_method_detail {

template <auto Method, class C, class... A>
void callMember(void* object, A... args)
{
    (static_cast<C*>(object)->*Method)(args...);
}

template <auto Function, class... A>
void callFree(void*, A... args)
{
    Function(args...);
}

// One overload per shape of member function; the class is the one that
// declares the method, so a derived object yields the same trampoline.
template <auto Method, class C, class... A, class T>
TBoundMethod<A...> bindMember(void (C::*)(A...), T* object)
{
    static_assert(std::is_convertible_v<T*, C*>, "the object must be of the method's class");
    C* target = object;
    return {&callMember<Method, C, A...>, static_cast<void*>(target)};
}
template <auto Method, class C, class... A, class T>
TBoundMethod<A...> bindMember(void (C::*)(A...) noexcept, T* object)
{
    static_assert(std::is_convertible_v<T*, C*>, "the object must be of the method's class");
    C* target = object;
    return {&callMember<Method, C, A...>, static_cast<void*>(target)};
}
template <auto Method, class C, class... A, class T>
TBoundMethod<A...> bindMember(void (C::*)(A...) const, T* object)
{
    static_assert(std::is_convertible_v<T*, const C*>, "the object must be of the method's class");
    const C* target = object;
    return {&callMember<Method, const C, A...>, const_cast<void*>(static_cast<const void*>(target))};
}
template <auto Method, class C, class... A, class T>
TBoundMethod<A...> bindMember(void (C::*)(A...) const noexcept, T* object)
{
    static_assert(std::is_convertible_v<T*, const C*>, "the object must be of the method's class");
    const C* target = object;
    return {&callMember<Method, const C, A...>, const_cast<void*>(static_cast<const void*>(target))};
}

template <auto Function, class... A>
TBoundMethod<A...> bindFree(void (*)(A...))
{
    return {&callFree<Function, A...>, nullptr};
}
template <auto Function, class... A>
TBoundMethod<A...> bindFree(void (*)(A...) noexcept)
{
    return {&callFree<Function, A...>, nullptr};
}

}  // namespace bound_method_detail

// `MakeProc<&Class::Method>(object)`: the method bound to `object`.
template <auto Method, class T>
auto MakeProc(T* object)
{
    static_assert(std::is_member_function_pointer_v<decltype(Method)>, "MakeProc<&Class::Method>(object)");
    return bound_method_detail::bindMember<Method>(Method, object);
}

// `MakeProc<&Function>()`: a free function or static member function.
template <auto Function>
auto MakeProc()
{
    return bound_method_detail::bindFree<Function>(Function);
}

// A delayed request: a method taking the request's integer value.
using TDelayedProc = TBoundMethod<int>;

// Runs `proc(Value)` on the main thread after `delay` seconds and returns at
// once; callable from any thread. Each request has a worker thread of its
// own that waits without processing messages and then hands the call to the
// main thread, where it runs at the next processing of posted work (the
// message loop or any message-pumping wait). A negative or non-finite delay
// counts as 0. The log tells "Delayed procedure run with <Value>", or "EROR IN
// Delayed runner THREAD" when the method raised (the exception goes no
// further). Two requests with the same delay may run in either order.
void runDelayed(int Value, float delay, TDelayedProc proc);

// The program's end for the delayed runner: every request still waiting, or
// handed to the main thread but not yet run there, is dropped and never
// runs; every worker is stopped and joined. Returns promptly; safe to call
// from the main thread while workers wait for it, and more than once. A
// later `runDelayed` starts afresh.
void shutdownDelayedRunner();
