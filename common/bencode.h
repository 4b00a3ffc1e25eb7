#pragma once
// Bencode values in memory: BencEntity, one tagged value (integer, byte string, list, dictionary
// and a few rarer kinds), the containers it owns, BencodedDict, the allocation policies through
// which the parser copies token bytes, and the dictionary field functions.
//
// A value owns everything below it; values move (the source becomes none) and are never shared.
// Text inside values is UTF-8 bytes; the wide forms are converted on the way in and out.

#include "common/bytebuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>

struct BencList;
struct BencGeneratedList;

// The kinds of token that the bencode tokenizer answers (see benccodec.h).
enum BencTokenKind : int {
    kBencTokenError = 0,
    kBencTokenInteger = 1,     // pointer: the character after 'i'; number: '-' and digits counted
    kBencTokenString = 2,      // pointer: the first byte of the string; number: its length
    kBencTokenListStart = 3,
    kBencTokenDictStart = 4,
    kBencTokenEnd = 5,
    kBencTokenEndOfInput = 6,
};
class BencDict;

// Deletes a heap ByteBuffer with ByteBuffer::Delete (its bytes are freed unless borrowed).
struct ByteBufferDeleter {
    void operator()(ByteBuffer* buffer) const { ByteBuffer::Delete(buffer); }
};
using OwnedByteBuffer = std::unique_ptr<ByteBuffer, ByteBufferDeleter>;

struct BencEntity {
    // Type codes. Every other code behaves like None: nothing is written, nothing is freed.
    enum Type : uint8_t {
        None = 0,
        Int32 = 1,          // payload: the value sign-extended to 64 bits
        Int64 = 2,          // payload: the value
        String = 3,         // payload: owning ByteBuffer*
        List = 4,           // payload: owning BencList*
        Dict = 5,           // payload: owning BencDict*
        GeneratedList = 6,  // payload: owning BencGeneratedList*
        NumberText = 8,     // payload: owning ByteBuffer* with an integer token's characters
        Boolean = 0xFE,     // payload: 0 false, anything else true
    };

    // How the parser copies the bytes of keys and strings.
    class AllocRegime {
    public:
        virtual ~AllocRegime() = default;
        virtual OwnedByteBuffer CopyKey(const char* bytes, int32_t length) = 0;
        virtual OwnedByteBuffer CopyString(const char* bytes, int32_t length) = 0;
        // Whether integer tokens are kept as their digit text (NumberText).
        virtual bool KeepsNumberText() const { return false; }
    };

    // The parser's policy: owned copies followed by a zero byte.
    class AllocateMemRegime : public virtual AllocRegime {
    public:
        OwnedByteBuffer CopyKey(const char* bytes, int32_t length) override { return AllocateCopy(bytes, length); }
        OwnedByteBuffer CopyString(const char* bytes, int32_t length) override { return AllocateCopy(bytes, length); }
        static OwnedByteBuffer AllocateCopy(const char* bytes, int32_t length);
    };

    uint64_t payload = 0;
    uint8_t type = None;

    BencEntity() = default;
    BencEntity(BencEntity&& other) noexcept;
    BencEntity& operator=(BencEntity&& other) noexcept;
    BencEntity(const BencEntity&) = delete;
    BencEntity& operator=(const BencEntity&) = delete;
    ~BencEntity() { Clear(); }

    // Frees the payload by type and makes the value none. However deep the value nests, this
    // takes no more than a few frames of the thread's stack.
    void Clear() noexcept;

    void SetInt32(int32_t value);
    void SetInt64(int64_t value);
    // Base 10: leading white space and one sign, stops at the first non-digit, no digits give 0,
    // values beyond the 64-bit range give the nearest limit.
    void SetInt64FromText(const char* text);
    void SetBoolean(bool value);
    // Clears, then an empty string without data, an empty list or an empty dictionary.
    void MakeString();
    void MakeList();
    void MakeDict();
    // A generated list of count items, each produced on demand by generator(context, index, item).
    void SetGeneratedList(void (*generator)(void* context, uint64_t index, BencEntity* item), void* context,
                          uint64_t count);

    // The integer of types Int32 and Int64; 0 for any other type.
    int64_t GetInt64() const;
    int32_t GetInt32() const;
    bool IsInteger() const { return type == Int32 || type == Int64; }

    // The payload of each kind, or null when the value is of another type.
    ByteBuffer* AsString() const { return PayloadAs<ByteBuffer>(String); }
    BencList* AsList() const { return PayloadAs<BencList>(List); }
    BencDict* AsDict() const { return PayloadAs<BencDict>(Dict); }
    BencGeneratedList* AsGeneratedList() const { return PayloadAs<BencGeneratedList>(GeneratedList); }

    // Lists and generated lists (callers ask only lists, with an index below the count).
    uint64_t ListCount() const;
    BencEntity* ListItem(uint64_t index) const;

    // The parser's value maker from an integer, byte string, list start or dictionary start
    // token. Answers false for any other kind and leaves the value unchanged.
    bool SetFromToken(int kind, const char* token, int32_t length, AllocRegime& policy);

private:
    template <typename T>
    T* PayloadAs(uint8_t wanted) const
    {
        return type == wanted ? reinterpret_cast<T*>(static_cast<uintptr_t>(payload)) : nullptr;
    }
    void SetPointer(uint8_t newType, const void* pointer);
    void FreePayload() noexcept;
};

struct BencList {
    BencEntity* items = nullptr;  // owned; null while empty and never grown
    uint64_t capacity = 0;
    uint64_t count = 0;

    BencList() = default;
    BencList(const BencList&) = delete;
    BencList& operator=(const BencList&) = delete;
    ~BencList();

    // Deletes the list in the owning pointer (clearing every item in order) and nulls it.
    static void Destroy(BencList*& list);
    // Moves the value in as the last item (the value becomes none) and answers the new item.
    BencEntity* AppendMove(BencEntity&& value);
    // Counts one more item and answers it, a none value.
    BencEntity* AppendSlot();
    // Moves the later items one place down; the removed item must have been cleared.
    void RemoveAt(uint64_t index);
    // Reallocates the item array to the larger of 16 and newCapacity items (never below count).
    void SetCapacity(uint64_t newCapacity);
};

struct BencGeneratedList {
    void (*generator)(void* context, uint64_t index, BencEntity* item) = nullptr;
    void* context = nullptr;
    uint64_t cachedIndex = UINT64_MAX;  // no item has this index
    BencEntity cachedItem;
    uint64_t count = 0;
};

// A key as the dictionary sees it: bytes, their count and whether the bytes are borrowed.
struct BencKeyView {
    const char* bytes = nullptr;
    uint64_t length = 0;
    bool borrowed = false;
};

// The key order: the first min(length) bytes compared as unsigned bytes, ending early at a zero
// byte that both hold (strncmp); when they agree, the shorter key first (the signed 32-bit
// difference of the low 32 bits of the lengths). Answers <0, 0 or >0.
int CompareBencKeys(const char* a, uint64_t aLength, const char* b, uint64_t bLength);

struct BencDictEntry {
    OwnedByteBuffer key;  // its bytes are borrowed when the key given at insertion was
    BencEntity value;

    BencKeyView Key() const { return {key->Bytes(), key->length, key->borrowed}; }
};

// An ordered map with unique keys from a key to a value, a balanced search tree in key order.
class BencDict {
    struct EntryOrder {
        using is_transparent = void;
        static BencKeyView View(const std::unique_ptr<BencDictEntry>& entry) { return entry->Key(); }
        static BencKeyView View(const BencKeyView& key) { return key; }
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const
        {
            const BencKeyView x = View(a);
            const BencKeyView y = View(b);
            return CompareBencKeys(x.bytes, x.length, y.bytes, y.length) < 0;
        }
    };
    using Entries = std::set<std::unique_ptr<BencDictEntry>, EntryOrder>;

public:
    using EntryPointer = std::unique_ptr<BencDictEntry>;
    struct Inserted {
        BencDictEntry* entry;
        bool inserted;
    };

    static BencDict* Create() { return new BencDict; }
    // Deletes the dictionary in the owning pointer with all its entries and nulls it.
    static void Destroy(BencDict*& dict);

    // Inserts when no equal key exists (the key's bytes are copied, or borrowed when the key is
    // borrowed) and moves the value in. With an equal key present nothing changes and the value
    // stays with the caller.
    Inserted Emplace(const ByteBuffer& key, BencEntity&& value);
    // The same from a key view; the caller's value is always moved out, and destroyed when the
    // key exists.
    Inserted EmplaceMove(const BencKeyView& key, BencEntity& value);
    // A new, unlinked entry: the key copied (or borrowed), the value moved in.
    static EntryPointer MakeEntry(const BencKeyView& key, BencEntity&& value);
    // Links a prepared entry unless an equal key exists, in which case the entry is freed.
    Inserted InsertNode(EntryPointer entry);
    // Clears an unlinked entry's value and releases its key (a borrowed key's bytes are only
    // forgotten); FreeEntry then frees the entry itself and nulls the pointer.
    static void DestroyEntry(BencDictEntry& entry);
    static void FreeEntry(EntryPointer& entry);

    // The entry whose key equals the given one by the key order, or null.
    BencDictEntry* Find(const BencKeyView& key) const;
    uint64_t Count() const { return entries.size(); }

    // Walks the entries in key order.
    class Iterator {
    public:
        explicit Iterator(Entries::const_iterator position) : position(position) {}
        BencDictEntry& operator*() const { return **position; }
        BencDictEntry* operator->() const { return position->get(); }
        Iterator& operator++()
        {
            ++position;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return position != other.position; }
        bool operator==(const Iterator& other) const { return position == other.position; }

    private:
        Entries::const_iterator position;
    };
    Iterator begin() const { return Iterator(entries.begin()); }
    Iterator end() const { return Iterator(entries.end()); }

private:
    friend struct BencEntity;
    BencDict() = default;
    Entries entries;
};

// A value that is a dictionary from construction.
struct BencodedDict : BencEntity {
    BencodedDict();
};

// Dictionary setters. They take a dictionary value and insert only when the key is absent: an
// existing entry keeps its value and the new one is discarded. Each answers the entry's value.
BencEntity* SetIntField(BencEntity& dict, const char* key, int32_t value);
// Key "path": a string holding the UTF-8 form of the path.
BencEntity* SetPathField(BencEntity& dict, const wchar_t* path);
// Key "files": a new empty list; the existing value when "files" is already there.
BencEntity* AddFilesList(BencEntity& dict);
// Moves the value in (it is destroyed when the key exists); the caller's value is left none.
BencEntity* SetField(BencEntity& dict, const char* key, BencEntity& value);
// Appends a string item holding the UTF-8 form of the text to a list value; answers the item.
BencEntity* AppendListString(BencEntity& list, const wchar_t* text);
// Makes the value a string holding the UTF-8 form of the text (length without the terminator, a
// zero byte after it, capacity = length); a null or unconvertible text leaves it empty, no data.
void AssignUtf8FromWide(BencEntity& value, const wchar_t* text);

// Lookups take any value; a value that is not a dictionary has no entries.
const BencEntity* FindDictEntry(const BencEntity& value, const char* key);
const BencEntity* FindDictEntryByKey(const BencEntity& value, const char* key, uint64_t length);
// The low 32 bits of an integer entry; 0 when absent or not an integer.
int32_t GetIntField(const BencEntity& value, const char* key);
// The integer of "lqa_status"; 0 when absent or not an integer.
int64_t GetStatusField(const BencEntity& value);
// The string "owner" decoded from UTF-8 (ANSI as fallback), up to its first zero code unit;
// empty when absent, not a string or without data.
std::wstring GetOwnerField(const BencEntity& value);
