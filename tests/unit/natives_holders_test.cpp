// The holders the natives keep their resources in beyond the plain kinds:
// a value closed by a function looked up at run time (each close reaches
// that very function, once, with the held value; moves hand the value on),
// GDI objects deleted when their holder goes, and storage media given back
// through ReleaseStgMedium.
#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>

#include <utility>
#include <vector>

#include "host/handles.h"

namespace {

std::vector<void*> g_closedByFirst;
std::vector<void*> g_closedBySecond;

BOOL WINAPI closeWithFirst(void* value) {
    g_closedByFirst.push_back(value);
    return TRUE;
}

BOOL WINAPI closeWithSecond(void* value) {
    g_closedBySecond.push_back(value);
    return TRUE;
}

using TestHolder = LookedUpHolder<void*, BOOL(WINAPI*)(void*)>;

void* value(UINT_PTR number) { return reinterpret_cast<void*>(number); }

struct NativesHolders : ::testing::Test {
    void SetUp() override {
        g_closedByFirst.clear();
        g_closedBySecond.clear();
    }
};

TEST_F(NativesHolders, LookedUpCloseFunctionClosesTheHeldValueOnce) {
    {
        const TestHolder holder(value(0x10), closeWithFirst);
        EXPECT_TRUE(holder.valid());
        EXPECT_EQ(holder.get(), value(0x10));
        EXPECT_TRUE(g_closedByFirst.empty());
    }
    EXPECT_EQ(g_closedByFirst, std::vector<void*>{value(0x10)});

    // Nothing held, or no function: nothing is closed.
    { const TestHolder empty(closeWithFirst); }
    { const TestHolder withoutFunction(value(0x20), nullptr); }
    EXPECT_EQ(g_closedByFirst, std::vector<void*>{value(0x10)});
}

TEST_F(NativesHolders, ResetOutAndReleaseOfALookedUpHolder) {
    TestHolder holder(value(0x30), closeWithFirst);
    holder.reset(value(0x31));
    EXPECT_EQ(g_closedByFirst, std::vector<void*>{value(0x30)});
    EXPECT_EQ(holder.get(), value(0x31));

    // A call that stores into the holder finds the old value closed first.
    void** slot = holder.out();
    EXPECT_EQ(g_closedByFirst, (std::vector<void*>{value(0x30), value(0x31)}));
    EXPECT_EQ(*slot, nullptr);
    *slot = value(0x32);
    EXPECT_EQ(holder.get(), value(0x32));

    // Released, the value is the caller's: the holder closes nothing.
    EXPECT_EQ(holder.release(), value(0x32));
    EXPECT_FALSE(holder.valid());
    holder.reset();
    EXPECT_EQ(g_closedByFirst, (std::vector<void*>{value(0x30), value(0x31)}));
}

TEST_F(NativesHolders, MovedLookedUpHoldersCloseWithTheirOwnFunction) {
    TestHolder first(value(0x40), closeWithFirst);
    TestHolder moved(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(moved.get(), value(0x40));

    // The value a holder is given by a move replaces its own, which its own
    // function closes; the moved value keeps the function it came with.
    TestHolder second(value(0x50), closeWithSecond);
    second = std::move(moved);
    EXPECT_EQ(g_closedBySecond, std::vector<void*>{value(0x50)});
    EXPECT_TRUE(g_closedByFirst.empty());
    second.reset();
    EXPECT_EQ(g_closedByFirst, std::vector<void*>{value(0x40)});
    EXPECT_EQ(g_closedBySecond, std::vector<void*>{value(0x50)});
}

TEST_F(NativesHolders, GdiObjectIsDeletedWhenItsHolderGoes) {
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    ASSERT_NE(brush, nullptr);
    {
        const ScopedGdiObject<HBRUSH> held(brush, DeleteObject);
        EXPECT_EQ(GetObjectType(held.get()), static_cast<DWORD>(OBJ_BRUSH));
    }
    EXPECT_EQ(GetObjectType(brush), 0u);

    // A brush replaced by another is deleted; the new one lives on.
    HBRUSH old = CreateSolidBrush(RGB(4, 5, 6));
    ScopedGdiObject<HBRUSH> background(old, DeleteObject);
    background = ScopedGdiObject<HBRUSH>(CreateSolidBrush(RGB(7, 8, 9)), DeleteObject);
    EXPECT_EQ(GetObjectType(old), 0u);
    EXPECT_EQ(GetObjectType(background.get()), static_cast<DWORD>(OBJ_BRUSH));
}

// An object that counts the references given back to it.
struct CountingUnknown : IUnknown {
    ULONG releases = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(++releases); }
};

TEST_F(NativesHolders, StorageMediumIsGivenBackOnceWhenItsHolderGoes) {
    // A medium with an object to release for it: giving it back releases
    // that object (and leaves the memory to it).
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 16);
    ASSERT_NE(memory, nullptr);
    CountingUnknown owner;
    STGMEDIUM medium{};
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = memory;
    medium.pUnkForRelease = &owner;
    {
        const ScopedStgMedium held(medium);
        EXPECT_EQ(held.get().hGlobal, memory);
        EXPECT_EQ(owner.releases, 0u);
    }
    EXPECT_EQ(owner.releases, 1u);
    EXPECT_EQ(GlobalFree(memory), nullptr);
}

}  // namespace
