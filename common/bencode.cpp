#include "common/bencode.h"

#include "common/check.h"
#include "common/textconv.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

bool IsContainerType(uint8_t type)
{
    return type == BencEntity::List || type == BencEntity::Dict || type == BencEntity::GeneratedList;
}

bool IsWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// An optional sign, then decimal digits up to the first non-digit or the end; no digits give 0,
// values beyond the signed 64-bit range give the nearest limit.
int64_t ParseClampedDecimal(const char* cursor, const char* end)
{
    bool negative = false;
    if (cursor != end && (*cursor == '-' || *cursor == '+')) {
        negative = *cursor == '-';
        ++cursor;
    }
    const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
    uint64_t magnitude = 0;
    for (; cursor != end && *cursor >= '0' && *cursor <= '9'; ++cursor) {
        const unsigned digit = static_cast<unsigned>(*cursor - '0');
        if (magnitude > (limit - digit) / 10)
            magnitude = limit;
        else
            magnitude = magnitude * 10 + digit;
    }
    if (!negative)
        return static_cast<int64_t>(magnitude);
    return magnitude == limit ? INT64_MIN : -static_cast<int64_t>(magnitude);
}

// Moves every child of a container that is itself a container into pending, so that freeing
// the container afterwards frees leaves only. May throw std::bad_alloc part way; the children
// not yet moved stay where they are.
void MoveOutNestedContainers(BencEntity& container, std::vector<BencEntity>& pending)
{
    auto take = [&pending](BencEntity& child) {
        if (IsContainerType(child.type))
            pending.push_back(std::move(child));
    };
    if (BencList* list = container.AsList()) {
        for (uint64_t i = 0; i < list->count; ++i)
            take(list->items[i]);
    } else if (BencDict* dict = container.AsDict()) {
        for (BencDictEntry& entry : *dict)
            take(entry.value);
    } else if (BencGeneratedList* generated = container.AsGeneratedList()) {
        take(generated->cachedItem);
    }
}

bool HasNestedContainer(const BencEntity& container)
{
    if (const BencList* list = container.AsList())
        return std::any_of(list->items, list->items + list->count,
                           [](const BencEntity& item) { return IsContainerType(item.type); });
    if (const BencDict* dict = container.AsDict()) {
        for (const BencDictEntry& entry : *dict)
            if (IsContainerType(entry.value.type))
                return true;
        return false;
    }
    if (const BencGeneratedList* generated = container.AsGeneratedList())
        return IsContainerType(generated->cachedItem.type);
    return false;
}

BencKeyView CStringKey(const char* key)
{
    return {key, static_cast<uint32_t>(std::strlen(key)), false};
}

BencDict& DictOf(BencEntity& value)
{
    BencDict* dict = value.AsDict();
    ConsistencyCheck(dict != nullptr, __FILE__, __LINE__);
    return *dict;
}

}  // namespace

// ---- values ----

BencEntity::BencEntity(BencEntity&& other) noexcept : payload(other.payload), type(other.type)
{
    other.payload = 0;
    other.type = None;
}

BencEntity& BencEntity::operator=(BencEntity&& other) noexcept
{
    if (this != &other) {
        Clear();
        payload = other.payload;
        type = other.type;
        other.payload = 0;
        other.type = None;
    }
    return *this;
}

void BencEntity::Clear() noexcept
{
    if (IsContainerType(type) && HasNestedContainer(*this)) {
        // Freeing nested containers one by one from a list of pending ones keeps the stack
        // flat: a parsed record may nest as deep as its author likes. Should that list fail to
        // grow, what remains is freed by plain recursion below and by the destructors.
        try {
            std::vector<BencEntity> pending;
            pending.push_back(std::move(*this));
            while (!pending.empty()) {
                BencEntity current = std::move(pending.back());
                pending.pop_back();
                MoveOutNestedContainers(current, pending);
                current.FreePayload();
            }
        } catch (const std::bad_alloc&) {
        }
    }
    FreePayload();
}

void BencEntity::FreePayload() noexcept
{
    switch (type) {
    case String:
    case NumberText: {
        ByteBuffer::Delete(reinterpret_cast<ByteBuffer*>(static_cast<uintptr_t>(payload)));
        payload = 0;
        break;
    }
    case List: {
        BencList* list = AsList();
        BencList::Destroy(list);
        payload = 0;
        break;
    }
    case Dict: {
        BencDict* dict = AsDict();
        BencDict::Destroy(dict);
        payload = 0;
        break;
    }
    case GeneratedList:
        delete AsGeneratedList();
        payload = 0;
        break;
    default:
        break;
    }
    type = None;
}

void BencEntity::SetPointer(uint8_t newType, const void* pointer)
{
    payload = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
    type = newType;
}

void BencEntity::SetInt32(int32_t value)
{
    Clear();
    payload = static_cast<uint64_t>(static_cast<int64_t>(value));
    type = Int32;
}

void BencEntity::SetInt64(int64_t value)
{
    Clear();
    payload = static_cast<uint64_t>(value);
    type = Int64;
}

void BencEntity::SetInt64FromText(const char* text)
{
    if (!text) {
        SetInt64(0);
        return;
    }
    while (IsWhiteSpace(*text))
        ++text;
    SetInt64(ParseClampedDecimal(text, text + std::strlen(text)));
}

void BencEntity::SetBoolean(bool value)
{
    Clear();
    payload = value ? 1 : 0;
    type = Boolean;
}

void BencEntity::MakeString()
{
    OwnedByteBuffer bytes(new ByteBuffer);
    Clear();
    SetPointer(String, bytes.release());
}

void BencEntity::MakeList()
{
    auto list = std::make_unique<BencList>();
    Clear();
    SetPointer(List, list.release());
}

void BencEntity::MakeDict()
{
    std::unique_ptr<BencDict> dict(BencDict::Create());
    Clear();
    SetPointer(Dict, dict.release());
}

void BencEntity::SetGeneratedList(void (*generator)(void*, uint64_t, BencEntity*), void* context, uint64_t count)
{
    Clear();
    auto* generated = new BencGeneratedList;
    generated->generator = generator;
    generated->context = context;
    generated->count = count;
    SetPointer(GeneratedList, generated);
}

int64_t BencEntity::GetInt64() const
{
    return IsInteger() ? static_cast<int64_t>(payload) : 0;
}

int32_t BencEntity::GetInt32() const
{
    return IsInteger() ? static_cast<int32_t>(static_cast<uint32_t>(payload)) : 0;
}

uint64_t BencEntity::ListCount() const
{
    if (const BencList* list = AsList())
        return list->count;
    if (const BencGeneratedList* generated = AsGeneratedList())
        return generated->count;
    return 0;
}

BencEntity* BencEntity::ListItem(uint64_t index) const
{
    if (BencList* list = AsList())
        return index < list->count ? &list->items[index] : nullptr;
    BencGeneratedList* generated = AsGeneratedList();
    if (!generated || index >= generated->count)
        return nullptr;
    // Only one generated item exists at a time: asking for another index replaces it.
    if (generated->cachedIndex != index) {
        generated->cachedIndex = index;
        generated->cachedItem.Clear();
        generated->generator(generated->context, index, &generated->cachedItem);
    }
    return &generated->cachedItem;
}

bool BencEntity::SetFromToken(int kind, const char* token, int32_t length, AllocRegime& policy)
{
    switch (kind) {
    case kBencTokenInteger:
        if (policy.KeepsNumberText()) {
            OwnedByteBuffer text = policy.CopyString(token, length);
            Clear();
            SetPointer(NumberText, text.release());
        } else {
            SetInt64(ParseClampedDecimal(token, token + length));
        }
        return true;
    case kBencTokenString: {
        OwnedByteBuffer bytes = policy.CopyString(token, length);
        Clear();
        SetPointer(String, bytes.release());
        return true;
    }
    case kBencTokenListStart:
        MakeList();
        return true;
    case kBencTokenDictStart:
        MakeDict();
        return true;
    default:
        return false;
    }
}

OwnedByteBuffer BencEntity::AllocateMemRegime::AllocateCopy(const char* bytes, int32_t length)
{
    OwnedByteBuffer copy(new ByteBuffer);
    copy->Assign(bytes, static_cast<uint64_t>(std::max(length, 0)));
    return copy;
}

// ---- lists ----

BencList::~BencList()
{
    for (uint64_t i = 0; i < count; ++i)
        items[i].~BencEntity();
    std::free(items);
}

void BencList::Destroy(BencList*& list)
{
    delete list;
    list = nullptr;
}

void BencList::SetCapacity(uint64_t newCapacity)
{
    newCapacity = std::max<uint64_t>({newCapacity, count, 16});
    if (newCapacity == capacity)
        return;
    const uint64_t bytes = newCapacity * sizeof(BencEntity);
    if (bytes / sizeof(BencEntity) != newCapacity || bytes > SIZE_MAX)
        throw std::bad_alloc();
    auto* block = static_cast<BencEntity*>(std::malloc(static_cast<size_t>(bytes)));
    if (!block)
        throw std::bad_alloc();
    for (uint64_t i = 0; i < count; ++i) {
        new (&block[i]) BencEntity(std::move(items[i]));
        items[i].~BencEntity();
    }
    std::free(items);
    items = block;
    capacity = newCapacity;
}

BencEntity* BencList::AppendSlot()
{
    if (count == capacity)
        SetCapacity(GrownCapacity(capacity, count + 1));
    BencEntity* slot = new (&items[count]) BencEntity;
    ++count;
    return slot;
}

BencEntity* BencList::AppendMove(BencEntity&& value)
{
    BencEntity* slot = AppendSlot();
    *slot = std::move(value);
    return slot;
}

void BencList::RemoveAt(uint64_t index)
{
    if (index >= count)
        return;
    for (uint64_t i = index; i + 1 < count; ++i)
        items[i] = std::move(items[i + 1]);
    --count;
    items[count].~BencEntity();
}

// ---- dictionaries ----

int CompareBencKeys(const char* a, uint64_t aLength, const char* b, uint64_t bLength)
{
    const uint64_t common = std::min(aLength, bLength);
    for (uint64_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
        if (x == 0)
            break;
    }
    const auto difference =
        static_cast<int32_t>(static_cast<uint32_t>(aLength) - static_cast<uint32_t>(bLength));
    return difference < 0 ? -1 : difference > 0 ? 1 : 0;
}

void BencDict::Destroy(BencDict*& dict)
{
    delete dict;
    dict = nullptr;
}

BencDict::EntryPointer BencDict::MakeEntry(const BencKeyView& key, BencEntity&& value)
{
    auto entry = std::make_unique<BencDictEntry>();
    entry->key.reset(new ByteBuffer);
    if (key.borrowed) {
        entry->key->data = const_cast<char*>(key.bytes);
        entry->key->capacity = key.length;
        entry->key->length = key.length;
        entry->key->borrowed = true;
    } else {
        entry->key->Assign(key.bytes, key.length);
    }
    entry->value = std::move(value);
    return entry;
}

BencDict::Inserted BencDict::InsertNode(EntryPointer entry)
{
    const auto position = entries.lower_bound(entry->Key());
    if (position != entries.end() && !entries.key_comp()(entry->Key(), *position))
        return {position->get(), false};  // equal key: the prepared entry is freed here
    return {entries.insert(position, std::move(entry))->get(), true};
}

void BencDict::DestroyEntry(BencDictEntry& entry)
{
    entry.value.Clear();
    if (entry.key)
        entry.key->Release();
}

void BencDict::FreeEntry(EntryPointer& entry)
{
    if (entry)
        DestroyEntry(*entry);
    entry.reset();
}

BencDict::Inserted BencDict::Emplace(const ByteBuffer& key, BencEntity&& value)
{
    const BencKeyView view{key.Bytes(), key.length, key.borrowed};
    if (BencDictEntry* existing = Find(view))
        return {existing, false};
    return InsertNode(MakeEntry(view, std::move(value)));
}

BencDict::Inserted BencDict::EmplaceMove(const BencKeyView& key, BencEntity& value)
{
    BencEntity moved = std::move(value);
    if (BencDictEntry* existing = Find(key))
        return {existing, false};
    return InsertNode(MakeEntry(key, std::move(moved)));
}

BencDictEntry* BencDict::Find(const BencKeyView& key) const
{
    const auto position = entries.find(key);
    return position == entries.end() ? nullptr : position->get();
}

BencodedDict::BencodedDict()
{
    MakeDict();
}

// ---- field functions ----

BencEntity* SetIntField(BencEntity& dict, const char* key, int32_t value)
{
    BencEntity number;
    number.SetInt32(value);
    return SetField(dict, key, number);
}

BencEntity* SetPathField(BencEntity& dict, const wchar_t* path)
{
    BencEntity text;
    AssignUtf8FromWide(text, path);
    return SetField(dict, "path", text);
}

BencEntity* AddFilesList(BencEntity& dict)
{
    BencEntity list;
    list.MakeList();
    return SetField(dict, "files", list);
}

BencEntity* SetField(BencEntity& dict, const char* key, BencEntity& value)
{
    return &DictOf(dict).EmplaceMove(CStringKey(key), value).entry->value;
}

BencEntity* AppendListString(BencEntity& list, const wchar_t* text)
{
    BencList* items = list.AsList();
    ConsistencyCheck(items != nullptr, __FILE__, __LINE__);
    BencEntity item;
    AssignUtf8FromWide(item, text);
    return items->AppendMove(std::move(item));
}

void AssignUtf8FromWide(BencEntity& value, const wchar_t* text)
{
    ByteBuffer* bytes = value.AsString();
    if (!bytes) {
        value.MakeString();
        bytes = value.AsString();
    }
    bytes->Release();
    if (!text)
        return;
    size_t length = 0;
    char* utf8 = WideToUtf8Alloc(text, &length);
    if (!utf8 || length == 0) {
        std::free(utf8);  // nothing converted: the string stays without data
        return;
    }
    bytes->Attach(utf8, length);
}

// ---- lookups ----

const BencEntity* FindDictEntryByKey(const BencEntity& value, const char* key, uint64_t length)
{
    const BencDict* dict = value.AsDict();
    if (!dict || !key)
        return nullptr;
    const BencDictEntry* entry = dict->Find({key, length, false});
    return entry ? &entry->value : nullptr;
}

const BencEntity* FindDictEntry(const BencEntity& value, const char* key)
{
    if (!key)
        return nullptr;
    return FindDictEntryByKey(value, key, static_cast<uint32_t>(std::strlen(key)));
}

int32_t GetIntField(const BencEntity& value, const char* key)
{
    const BencEntity* field = FindDictEntry(value, key);
    return field ? field->GetInt32() : 0;
}

int64_t GetStatusField(const BencEntity& value)
{
    const BencEntity* field = FindDictEntry(value, "lqa_status");
    return field ? field->GetInt64() : 0;
}

std::wstring GetOwnerField(const BencEntity& value)
{
    const BencEntity* field = FindDictEntry(value, "owner");
    const ByteBuffer* bytes = field ? field->AsString() : nullptr;
    if (!bytes || !bytes->data)
        return std::wstring();
    // TakeWideString reads the decoded text up to its first zero code unit.
    return TakeWideString(DecodeText(0, bytes->Bytes(), static_cast<size_t>(bytes->length)));
}
