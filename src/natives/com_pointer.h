// An owned COM interface pointer, released when the holder goes, so that
// every path gives back the references it got.
#ifndef QLX_NATIVES_COM_POINTER_H
#define QLX_NATIVES_COM_POINTER_H

#include <windows.h>
#include <unknwn.h>

#include <utility>

template <typename T>
class ComPointer {
public:
    ComPointer() = default;
    // Takes over the reference the caller holds.
    explicit ComPointer(T* owned) : pointer_(owned) {}
    ComPointer(const ComPointer& other) : pointer_(other.pointer_) {
        if (pointer_) pointer_->AddRef();
    }
    ComPointer(ComPointer&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPointer& operator=(ComPointer other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~ComPointer() { reset(); }

    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    void reset() {
        if (pointer_) std::exchange(pointer_, nullptr)->Release();
    }
    // Where a call stores a new reference; what was held is released first.
    T** receive() {
        reset();
        return &pointer_;
    }
    void** receiveVoid() { return reinterpret_cast<void**>(receive()); }
    // Another interface of the same object.
    template <typename U>
    HRESULT query(const IID& iid, ComPointer<U>& other) const {
        return pointer_->QueryInterface(iid, other.receiveVoid());
    }

private:
    T* pointer_ = nullptr;
};

#endif
