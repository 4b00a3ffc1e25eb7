#include "common/crypto.h"

#include "tests/support/wine.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::string Hex(const Bytes& bytes)
{
    std::string text;
    char digits[3];
    for (uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

Bytes FromHex(const std::string& text)
{
    Bytes bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

const std::string kTwoBlockMessage = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// ---- Stand-ins for the system functions, installed in the tables by FakeCrypto ----

struct FakeState {
    std::vector<std::string> log;
    uintptr_t nextHandle = 1;
    bool createHashFails = false;
    bool importKeyFails = false;
    bool setKeyParamFails = false;
    DWORD claimedHashSize = 20;
    Bytes lastBlob;
    std::vector<uintptr_t> finishedHashes;
};
FakeState* fake = nullptr;

void Log(const char* format, ...)
{
    char line[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    fake->log.push_back(line);
}

const char* Pointer(const void* data)
{
    return data ? "data" : "null";
}

BOOL WINAPI FakeCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY, DWORD, HCRYPTHASH* hash)
{
    Log("CreateHash %lx provider %lu", static_cast<unsigned long>(algorithm),
        static_cast<unsigned long>(provider));
    if (fake->createHashFails)
        return FALSE;
    *hash = fake->nextHandle++;
    return TRUE;
}
BOOL WINAPI FakeHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD)
{
    Log("HashData %lu %s %lu", static_cast<unsigned long>(hash), Pointer(data),
        static_cast<unsigned long>(length));
    return TRUE;
}
BOOL WINAPI FakeGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD)
{
    Log("GetHashParam %lu %lu %lu", static_cast<unsigned long>(hash), static_cast<unsigned long>(param),
        static_cast<unsigned long>(*length));
    if (param == HP_HASHSIZE) {
        std::memcpy(data, &fake->claimedHashSize, sizeof(DWORD));
        return TRUE;
    }
    std::memset(data, static_cast<int>(0xA0 + hash), *length);  // a digest that names its hash
    return TRUE;
}
BOOL WINAPI FakeDestroyHash(HCRYPTHASH hash)
{
    Log("DestroyHash %lu", static_cast<unsigned long>(hash));
    return TRUE;
}
BOOL WINAPI FakeDestroyKey(HCRYPTKEY key)
{
    Log("DestroyKey %lu", static_cast<unsigned long>(key));
    return TRUE;
}
BOOL WINAPI FakeDecrypt(HCRYPTKEY key, HCRYPTHASH, BOOL final, DWORD, BYTE*, DWORD* length)
{
    Log("Decrypt %lu final %d %lu", static_cast<unsigned long>(key), final, static_cast<unsigned long>(*length));
    return key != 0;
}
BOOL WINAPI FakeEncrypt(HCRYPTKEY key, HCRYPTHASH, BOOL final, DWORD, BYTE*, DWORD* length, DWORD bufferLength)
{
    Log("Encrypt %lu final %d %lu in %lu", static_cast<unsigned long>(key), final,
        static_cast<unsigned long>(*length), static_cast<unsigned long>(bufferLength));
    return key != 0;
}
BOOL WINAPI FakeSetKeyParam(HCRYPTKEY key, DWORD param, const BYTE* data, DWORD)
{
    DWORD value = 0;
    std::memcpy(&value, data, sizeof value);
    Log("SetKeyParam %lu %lu %lu", static_cast<unsigned long>(key), static_cast<unsigned long>(param),
        static_cast<unsigned long>(value));
    return !fake->setKeyParamFails;
}
BOOL WINAPI FakeImportKey(HCRYPTPROV provider, const BYTE* blob, DWORD length, HCRYPTKEY, DWORD, HCRYPTKEY* key)
{
    Log("ImportKey provider %lu %lu", static_cast<unsigned long>(provider), static_cast<unsigned long>(length));
    fake->lastBlob.assign(blob, blob + length);
    if (fake->importKeyFails)
        return FALSE;
    *key = fake->nextHandle++;
    return TRUE;
}

constexpr NTSTATUS kFakeFailure = static_cast<NTSTATUS>(0xC0000008);  // an invalid handle

std::string Narrow(LPCWSTR text)
{
    std::string narrow;
    for (; text && *text; ++text)
        narrow += static_cast<char>(*text);
    return narrow;
}

NTSTATUS WINAPI FakeGetProperty(BCRYPT_HANDLE object, LPCWSTR property, PUCHAR output, ULONG length, ULONG* result, ULONG)
{
    Log("GetProperty %s %s %lu", Pointer(object), Narrow(property).c_str(), length);
    const ULONG value = Narrow(property) == "ObjectLength" ? 300 : 32;
    std::memcpy(output, &value, sizeof value);
    *result = sizeof value;
    return 0;
}
NTSTATUS WINAPI FakeSetProperty(BCRYPT_HANDLE object, LPCWSTR property, PUCHAR input, ULONG length, ULONG)
{
    Log("SetProperty %s %s %s %lu", Pointer(object), Narrow(property).c_str(),
        Narrow(reinterpret_cast<LPCWSTR>(input)).c_str(), length);
    return 0;
}
NTSTATUS WINAPI FakeBcryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, PUCHAR object,
                                     ULONG objectLength, PUCHAR secret, ULONG, ULONG)
{
    Log("CreateHash %s object %s %lu secret %s", Pointer(algorithm), Pointer(object), objectLength,
        Pointer(secret));
    if (fake->createHashFails)
        return kFakeFailure;
    *hash = reinterpret_cast<BCRYPT_HASH_HANDLE>(fake->nextHandle++);
    return 0;
}
bool IsFinished(void* hash)
{
    for (uintptr_t finished : fake->finishedHashes)
        if (finished == reinterpret_cast<uintptr_t>(hash))
            return true;
    return false;
}
NTSTATUS WINAPI FakeBcryptHashData(BCRYPT_HASH_HANDLE hash, PUCHAR data, ULONG length, ULONG)
{
    Log("HashData %lu %s %lu", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hash)), Pointer(data), length);
    return IsFinished(hash) ? kFakeFailure : 0;
}
NTSTATUS WINAPI FakeFinishHash(BCRYPT_HASH_HANDLE hash, PUCHAR output, ULONG length, ULONG)
{
    Log("FinishHash %lu %lu", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hash)), length);
    if (IsFinished(hash))
        return kFakeFailure;
    fake->finishedHashes.push_back(reinterpret_cast<uintptr_t>(hash));
    std::memset(output, 0xB0, length);
    return 0;
}
NTSTATUS WINAPI FakeBcryptDestroyHash(BCRYPT_HASH_HANDLE hash)
{
    Log("DestroyHash %lu", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hash)));
    return 0;
}
NTSTATUS WINAPI FakeBcryptImportKey(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE importKey, LPCWSTR blobType,
                                    BCRYPT_KEY_HANDLE* key, PUCHAR object, ULONG objectLength, PUCHAR blob,
                                    ULONG blobLength, ULONG)
{
    Log("ImportKey %s %s %s object %s %lu blob %lu", Pointer(algorithm), Pointer(importKey),
        Narrow(blobType).c_str(), Pointer(object), objectLength, blobLength);
    fake->lastBlob.assign(blob, blob + blobLength);
    if (fake->importKeyFails)
        return kFakeFailure;
    *key = reinterpret_cast<BCRYPT_KEY_HANDLE>(fake->nextHandle++);
    return 0;
}
NTSTATUS WINAPI FakeBcryptEncrypt(BCRYPT_KEY_HANDLE key, PUCHAR, ULONG inputLength, void* padding, PUCHAR iv,
                                  ULONG, PUCHAR, ULONG outputLength, ULONG* result, ULONG flags)
{
    Log("Encrypt %lu %lu in %lu padding %s iv %s flags %lu",
        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(key)), inputLength, outputLength,
        Pointer(padding), Pointer(iv), flags);
    *result = inputLength;
    return key ? 0 : kFakeFailure;
}
NTSTATUS WINAPI FakeBcryptDecrypt(BCRYPT_KEY_HANDLE key, PUCHAR, ULONG inputLength, void* padding, PUCHAR iv,
                                  ULONG, PUCHAR, ULONG outputLength, ULONG* result, ULONG flags)
{
    Log("Decrypt %lu %lu in %lu padding %s iv %s flags %lu",
        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(key)), inputLength, outputLength,
        Pointer(padding), Pointer(iv), flags);
    *result = inputLength;
    return key ? 0 : kFakeFailure;
}
NTSTATUS WINAPI FakeBcryptDestroyKey(BCRYPT_KEY_HANDLE key)
{
    Log("DestroyKey %lu", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(key)));
    return 0;
}

// Puts the stand-ins into both tables for the life of the object and restores the bound
// entries afterwards. Log() returns and forgets what was called so far.
class FakeCrypto {
public:
    FakeCrypto()
    {
        BindCryptFunctions();
        savedAdvapi_ = AdvapiCryptFunctions;
        savedBcrypt_ = BcryptFunctions;
        fake = &state_;
        AdvapiCryptFunctions = {FakeCreateHash, FakeHashData, FakeGetHashParam, FakeDestroyHash,
                                FakeDestroyKey, FakeDecrypt,  FakeEncrypt,      FakeSetKeyParam,
                                FakeImportKey};
        const BcryptFunctionTable cng = {FakeGetProperty,     FakeBcryptCreateHash, FakeBcryptHashData,
                                         FakeFinishHash,      FakeBcryptDestroyHash, FakeBcryptImportKey,
                                         FakeSetProperty,     FakeBcryptEncrypt,    FakeBcryptDecrypt,
                                         FakeBcryptDestroyKey};
        BcryptFunctions = {cng, cng};
    }
    ~FakeCrypto()
    {
        AdvapiCryptFunctions = savedAdvapi_;
        BcryptFunctions = savedBcrypt_;
        fake = nullptr;
    }
    FakeCrypto(const FakeCrypto&) = delete;
    FakeCrypto& operator=(const FakeCrypto&) = delete;

    FakeState& State() { return state_; }
    std::vector<std::string> Log()
    {
        std::vector<std::string> log;
        log.swap(state_.log);
        return log;
    }

private:
    FakeState state_;
    AdvapiCryptFunctionTable savedAdvapi_;
    BcryptFunctionTables savedBcrypt_;
};

using Log_ = std::vector<std::string>;

struct HashMaker {
    const char* name;
    std::function<std::unique_ptr<BaseHash>()> make;
};

const HashMaker kSha1Makers[] = {
    {"Sha1", [] { return std::unique_ptr<BaseHash>(new Sha1()); }},
    {"CreateSha1", [] { return CreateSha1(); }},
};
const HashMaker kSha256Makers[] = {
    {"Sha2Advapi", [] { return std::unique_ptr<BaseHash>(new Sha2Advapi()); }},
    {"Sha2Bcrypt", [] { return std::unique_ptr<BaseHash>(new Sha2Bcrypt()); }},
};

const Bytes kFipsKey = FromHex("000102030405060708090a0b0c0d0e0f");
const Bytes kFipsPlain = FromHex("00112233445566778899aabbccddeeff");
const Bytes kFipsCipher = FromHex("69c4e0d86a7b0430d8cdb78070b4c55a");

struct AesMaker {
    const char* name;
    std::function<std::unique_ptr<BaseAes>()> make;
};
const AesMaker kAesMakers[] = {
    {"AesAdvapi", [] { return std::unique_ptr<BaseAes>(new AesAdvapi()); }},
    {"AesBcrypt", [] { return std::unique_ptr<BaseAes>(new AesBcrypt()); }},
};

}  // namespace

// ---- Against the system's providers ----

TEST(CryptoHash, KnownDigests)
{
    struct Case {
        std::string message;
        const char* sha1;
        const char* sha256;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {kTwoBlockMessage, "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& c : cases) {
        for (const auto& maker : kSha1Makers) {
            const auto hash = maker.make();
            ASSERT_TRUE(hash);
            EXPECT_EQ(Hex(hash->Update(c.message.data(), c.message.size()).Finish()), c.sha1)
                << maker.name << " \"" << c.message << '"';
        }
        for (const auto& maker : kSha256Makers) {
            const auto hash = maker.make();
            EXPECT_EQ(Hex(hash->Update(c.message.data(), c.message.size()).Finish()), c.sha256)
                << maker.name << " \"" << c.message << '"';
        }
    }
}

TEST(CryptoHash, PiecesAndVectorsAddUp)
{
    const Bytes whole = Text(kTwoBlockMessage);
    const Bytes first(whole.begin(), whole.begin() + 20);
    for (const auto* makers : {&kSha1Makers, &kSha256Makers}) {
        for (const auto& maker : *makers) {
            const auto reference = maker.make();
            const Bytes expected = reference->Update(whole).Finish();
            ASSERT_EQ(expected.size(), static_cast<size_t>(reference->DigestSize())) << maker.name;
            const auto pieces = maker.make();
            pieces->Update(first).Update(Bytes{}).Update(whole.data() + 20, 0).Update(whole.data() + 20,
                                                                                    whole.size() - 20);
            EXPECT_EQ(Hex(pieces->Finish()), Hex(expected)) << maker.name;
        }
    }
}

TEST(CryptoHash, Sha1HashesSeveralMessagesInTurn)
{
    Sha1 hash;
    const Bytes abc = hash.Update(Text("abc")).Finish();
    EXPECT_EQ(Hex(abc), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hash.Finish(), abc) << "a second Finish answers the previous digest, not the empty one";
    hash.Update(Bytes{}).Update("ignored", 0);
    EXPECT_EQ(hash.Finish(), abc) << "empty input starts no new message";
    EXPECT_EQ(Hex(hash.Update(kTwoBlockMessage.data(), kTwoBlockMessage.size()).Finish()),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(Hex(hash.Update(Text("abc")).Finish()), Hex(abc));
}

TEST(CryptoHash, Sha2AdvapiHashesOneMessage)
{
    Sha2Advapi hash;
    ASSERT_EQ(hash.Update(Text("abc")).Finish().size(), 32u);
    hash.Update(Text("more"));
    EXPECT_EQ(hash.Finish(), Bytes{}) << "a second Finish is empty";
}

TEST(CryptoHash, Sha2BcryptFinishedHashObjectIsRefused)
{
    Sha2Bcrypt hash;
    ASSERT_EQ(hash.Update(Text("abc")).Finish().size(), 32u);
    hash.Update(Text("more"));
    const Bytes second = hash.Finish();
    if (RunningUnderWine() && !second.empty())
        GTEST_SKIP() << "Wine's CNG starts a finished hash object over; Windows refuses to use it again";
    EXPECT_EQ(second, Bytes{}) << "a second Finish is empty";
}

TEST(CryptoHash, SupportAndDigestSizes)
{
    Sha1 sha1;
    Sha2Advapi sha2Advapi;
    Sha2Bcrypt sha2Bcrypt;
    const BaseHash* hashes[] = {&sha1, &sha2Advapi, &sha2Bcrypt};
    const int32_t sizes[] = {20, 32, 32};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(hashes[i]->IsSupported()) << i;
        EXPECT_EQ(hashes[i]->DigestSize(), sizes[i]) << i;
    }
    EXPECT_TRUE(sha2Advapi.HasHash());
    EXPECT_TRUE(sha2Bcrypt.HasHash());
}

TEST(CryptoTables, EveryEntryIsBoundBeforeFirstUse)
{
    Sha1 anyClass;  // its constructor binds the tables
    const AdvapiCryptFunctionTable& a = AdvapiCryptFunctions;
    const void* advapi[] = {reinterpret_cast<const void*>(a.CreateHash), reinterpret_cast<const void*>(a.HashData),
                            reinterpret_cast<const void*>(a.GetHashParam), reinterpret_cast<const void*>(a.DestroyHash),
                            reinterpret_cast<const void*>(a.DestroyKey), reinterpret_cast<const void*>(a.Decrypt),
                            reinterpret_cast<const void*>(a.Encrypt), reinterpret_cast<const void*>(a.SetKeyParam),
                            reinterpret_cast<const void*>(a.ImportKey)};
    for (const void* entry : advapi)
        EXPECT_NE(entry, nullptr);
    for (const BcryptFunctionTable* t : {&BcryptFunctions.sha256, &BcryptFunctions.aes}) {
        const void* cng[] = {reinterpret_cast<const void*>(t->GetProperty), reinterpret_cast<const void*>(t->CreateHash),
                             reinterpret_cast<const void*>(t->HashData), reinterpret_cast<const void*>(t->FinishHash),
                             reinterpret_cast<const void*>(t->DestroyHash), reinterpret_cast<const void*>(t->ImportKey),
                             reinterpret_cast<const void*>(t->SetProperty), reinterpret_cast<const void*>(t->Encrypt),
                             reinterpret_cast<const void*>(t->Decrypt), reinterpret_cast<const void*>(t->DestroyKey)};
        for (const void* entry : cng)
            EXPECT_NE(entry, nullptr);
    }
    EXPECT_NE(BcryptFunctions.sha256.GetProperty, BcryptFunctions.aes.GetProperty)
        << "each CNG class asks its own algorithm for its object length";
}

TEST(CryptoAes, Fips197ExampleBothWaysInBothFamilies)
{
    for (const auto& maker : kAesMakers) {
        SCOPED_TRACE(maker.name);
        const auto aes = maker.make();
        ASSERT_TRUE(aes->SetKey(kFipsKey.data()));
        Bytes cipher(16, 0);
        size_t capacity = cipher.size();
        ASSERT_TRUE(aes->Encrypt(kFipsPlain.data(), kFipsPlain.size(), cipher.data(), &capacity));
        EXPECT_EQ(Hex(cipher), Hex(kFipsCipher));
        EXPECT_EQ(capacity, 16u) << "the capacity receives the produced length";

        Bytes plain(16, 0);
        capacity = plain.size();
        ASSERT_TRUE(aes->Decrypt(cipher.data(), cipher.size(), plain.data(), &capacity));
        EXPECT_EQ(Hex(plain), Hex(kFipsPlain));
    }
}

TEST(CryptoAes, EcbBlocksInPlaceAndInLargerBuffers)
{
    // ECB: equal blocks give equal cipher blocks; the second FIPS-197 example key too.
    const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes block = FromHex("3243f6a8885a308d313198a2e0370734");
    const std::string cipherBlock = "3925841d02dc09fbdc118597196a0b32";
    Bytes twoBlocks = block;
    twoBlocks.insert(twoBlocks.end(), block.begin(), block.end());

    AesAdvapi advapi;
    AesBcrypt bcrypt;
    ASSERT_TRUE(advapi.SetKey(key.data()));
    ASSERT_TRUE(bcrypt.SetKey(key.data()));
    for (int family = 0; family < 2; ++family) {
        SCOPED_TRACE(family == 0 ? "AesAdvapi" : "AesBcrypt");
        Bytes buffer = twoBlocks;
        buffer.resize(48, 0xEE);  // room beyond the data
        size_t produced = 0;
        const bool encrypted = family == 0 ? advapi.EncryptInPlace(buffer.data(), 48, 32, &produced)
                                           : bcrypt.EncryptInPlace(buffer.data(), 48, 32, &produced);
        ASSERT_TRUE(encrypted);
        EXPECT_EQ(produced, 32u);
        EXPECT_EQ(Hex(Bytes(buffer.begin(), buffer.begin() + 32)), cipherBlock + cipherBlock);
        EXPECT_EQ(buffer[32], 0xEE) << "nothing beyond the data is written";

        // Each family's decryption in place takes the data length at its own place.
        const bool decrypted = family == 0 ? advapi.DecryptInPlace(buffer.data(), 48, 32)
                                           : bcrypt.DecryptInPlace(buffer.data(), 32, 48, &produced);
        ASSERT_TRUE(decrypted);
        EXPECT_EQ(Hex(Bytes(buffer.begin(), buffer.begin() + 32)), Hex(twoBlocks));
        EXPECT_EQ(buffer[32], 0xEE);

        // The copying form within a larger destination.
        Bytes destination(48, 0);
        size_t capacity = destination.size();
        BaseAes& aes = family == 0 ? static_cast<BaseAes&>(advapi) : static_cast<BaseAes&>(bcrypt);
        ASSERT_TRUE(aes.Encrypt(twoBlocks.data(), 32, destination.data(), &capacity));
        EXPECT_EQ(capacity, 32u);
        EXPECT_EQ(Hex(Bytes(destination.begin(), destination.begin() + 32)), cipherBlock + cipherBlock);
    }
}

TEST(CryptoAes, DecryptionInPlaceGivesThePlainTextBack)
{
    // The length is AesBcrypt's second argument and AesAdvapi's third; the other size is not read,
    // and AesBcrypt reports nothing through its last argument.
    const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes plain = FromHex("3243f6a8885a308d313198a2e0370734" "00112233445566778899aabbccddeeff");
    AesAdvapi advapi;
    AesBcrypt bcrypt;
    ASSERT_TRUE(advapi.SetKey(key.data()));
    ASSERT_TRUE(bcrypt.SetKey(key.data()));
    for (uint32_t unread : {0u, 7u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(unread);
        for (int family = 0; family < 2; ++family) {
            SCOPED_TRACE(family == 0 ? "AesAdvapi" : "AesBcrypt");
            BaseAes& aes = family == 0 ? static_cast<BaseAes&>(advapi) : static_cast<BaseAes&>(bcrypt);
            Bytes buffer(32, 0);
            size_t capacity = buffer.size();
            ASSERT_TRUE(aes.Encrypt(plain.data(), 32, buffer.data(), &capacity));
            ASSERT_NE(Hex(buffer), Hex(plain));

            size_t produced = 12345;
            const bool decrypted = family == 0 ? advapi.DecryptInPlace(buffer.data(), unread, 32)
                                               : bcrypt.DecryptInPlace(buffer.data(), 32, unread, &produced);
            ASSERT_TRUE(decrypted);
            EXPECT_EQ(Hex(buffer), Hex(plain));
            EXPECT_EQ(produced, 12345u) << "nothing is reported back";
        }
    }
}

TEST(CryptoAes, LengthsThatAreNoWholeBlocksOrDoNotFitAreRefused)
{
    for (const auto& maker : kAesMakers) {
        SCOPED_TRACE(maker.name);
        const auto aes = maker.make();
        ASSERT_TRUE(aes->SetKey(kFipsKey.data()));
        const Bytes source(32, 0x42);
        for (size_t length : {size_t{15}, size_t{17}, size_t{31}}) {
            Bytes destination(32, 0);
            size_t capacity = destination.size();
            EXPECT_FALSE(aes->Encrypt(source.data(), length, destination.data(), &capacity)) << length;
            capacity = destination.size();
            EXPECT_FALSE(aes->Decrypt(source.data(), length, destination.data(), &capacity)) << length;
        }
        // A destination smaller than the data is never written.
        Bytes small(16, 0x11);
        size_t capacity = small.size();
        EXPECT_FALSE(aes->Encrypt(source.data(), 32, small.data(), &capacity));
        EXPECT_FALSE(aes->Decrypt(source.data(), 32, small.data(), &capacity));
        EXPECT_EQ(small, Bytes(16, 0x11));
        EXPECT_EQ(capacity, 16u);
    }
}

TEST(CryptoAes, NoKeyNoCipher)
{
    for (const auto& maker : kAesMakers) {
        const auto aes = maker.make();
        Bytes destination(16, 0);
        size_t capacity = destination.size();
        EXPECT_FALSE(aes->Encrypt(kFipsPlain.data(), 16, destination.data(), &capacity)) << maker.name;
    }
}

// ---- The classes' own logic, against stand-ins ----

TEST(CryptoHashCalls, Sha1StartsANewHashObjectAfterFinish)
{
    FakeCrypto crypto;
    {
        Sha1 hash;
        EXPECT_EQ(crypto.Log(), (Log_{"CreateHash 8004 provider 0"}));
        hash.Update(Text("abc"));
        EXPECT_EQ(crypto.Log(), (Log_{"HashData 1 data 3"}));
        EXPECT_EQ(hash.Finish(), Bytes(20, 0xA1));
        EXPECT_EQ(crypto.Log(), (Log_{"GetHashParam 1 2 20", "DestroyHash 1"}));

        hash.Update(Bytes{}).Update("x", 0);
        EXPECT_EQ(hash.Finish(), Bytes(20, 0xA1)) << "the previous digest again";
        EXPECT_EQ(crypto.Log(), Log_{}) << "empty input creates no hash object";

        hash.Update("x", 1);
        EXPECT_EQ(crypto.Log(), (Log_{"CreateHash 8004 provider 0", "HashData 2 data 1"}));
        EXPECT_EQ(hash.DigestSize(), 20);
        EXPECT_TRUE(hash.IsSupported());
        EXPECT_EQ(crypto.Log(), Log_{}) << "size and support touch no hash object";
    }
    EXPECT_EQ(crypto.Log(), (Log_{"DestroyHash 2"}));

    // Without a hash object every non-empty Update asks for one again.
    crypto.State().createHashFails = true;
    Sha1 failing;
    failing.Update("a", 1).Update("b", 1);
    EXPECT_EQ(crypto.Log(),
              (Log_{"CreateHash 8004 provider 0", "CreateHash 8004 provider 0", "CreateHash 8004 provider 0"}));
    EXPECT_EQ(failing.Finish(), Bytes(20, 0)) << "the digest buffer starts cleared";
}

TEST(CryptoHashCalls, Sha2AdvapiHashesOnceAndCapsTheValueQuery)
{
    FakeCrypto crypto;
    crypto.State().claimedHashSize = 64;  // more than the digest buffer holds
    {
        Sha2Advapi hash;
        hash.Update(Bytes{});
        EXPECT_EQ(crypto.Log(), (Log_{"CreateHash 800c provider 0", "HashData 1 null 0"}));
        EXPECT_EQ(hash.Finish(), Bytes(32, 0xA1));
        EXPECT_EQ(crypto.Log(), (Log_{"GetHashParam 1 4 4", "GetHashParam 1 2 32", "DestroyHash 1"}));
        hash.Update(Text("later"));
        EXPECT_EQ(hash.Finish(), Bytes{});
        EXPECT_EQ(crypto.Log(), Log_{}) << "a finished hash calls nothing";
    }
    EXPECT_EQ(crypto.Log(), Log_{});

    EXPECT_TRUE(Sha2Advapi().IsSupported());
    crypto.State().createHashFails = true;
    Sha2Advapi unsupported;
    EXPECT_FALSE(unsupported.HasHash());
    EXPECT_FALSE(unsupported.IsSupported());
    unsupported.Update(Text("abc"));
    EXPECT_EQ(unsupported.Finish(), Bytes{});
}

TEST(CryptoHashCalls, Sha2BcryptKeepsItsFinishedHashObject)
{
    FakeCrypto crypto;
    {
        Sha2Bcrypt hash;
        EXPECT_EQ(crypto.Log(), (Log_{"GetProperty null ObjectLength 4", "GetProperty null HashDigestLength 4",
                                      "CreateHash null object data 300 secret null"}));
        hash.Update(Bytes{});
        EXPECT_EQ(hash.Finish(), Bytes(32, 0xB0));
        EXPECT_EQ(crypto.Log(), (Log_{"HashData 1 null 0", "FinishHash 1 32"}));
        hash.Update(Text("later"));
        EXPECT_EQ(hash.Finish(), Bytes{}) << "the finished object refuses to finish again";
        EXPECT_EQ(crypto.Log(), (Log_{"HashData 1 data 5", "FinishHash 1 32"}));
    }
    EXPECT_EQ(crypto.Log(), (Log_{"DestroyHash 1"}));

    crypto.State().createHashFails = true;
    Sha2Bcrypt unsupported;
    EXPECT_FALSE(unsupported.HasHash());
    EXPECT_FALSE(unsupported.IsSupported());
    unsupported.Update(Text("abc"));
    EXPECT_EQ(unsupported.Finish(), Bytes{});
}

#if defined(QUENDA_TEST_ARCH_x64)
// Architecture-specific: only a 64-bit size_t holds lengths beyond the tables' 32-bit counts.
TEST(CryptoHashCalls, InputsBeyondFourGibibytesGoInPieces)
{
    FakeCrypto crypto;
    const size_t length = (size_t{5} << 30);
    const void* huge = reinterpret_cast<const void*>(uintptr_t{0x10000});  // the stand-in never reads it
    Sha1 sha1;
    Sha2Advapi sha2Advapi;
    Sha2Bcrypt sha2Bcrypt;
    crypto.Log();
    sha1.Update(huge, length);
    sha2Advapi.Update(huge, length);
    sha2Bcrypt.Update(huge, length);
    EXPECT_EQ(crypto.Log(), (Log_{"HashData 1 data 2147483648", "HashData 1 data 2147483648", "HashData 1 data 1073741824",
                                  "HashData 2 data 2147483648", "HashData 2 data 2147483648", "HashData 2 data 1073741824",
                                  "HashData 3 data 2147483648", "HashData 3 data 2147483648", "HashData 3 data 1073741824"}));
}
#endif

TEST(CryptoAesCalls, AdvapiKeysAreReplacedAndMustTakeEcb)
{
    FakeCrypto crypto;
    {
        AesAdvapi aes;
        EXPECT_TRUE(aes.SetKey(kFipsKey.data()));
        EXPECT_EQ(crypto.Log(), (Log_{"ImportKey provider 0 28", "SetKeyParam 1 4 2"}));
        EXPECT_EQ(Hex(crypto.State().lastBlob),
                  "0802" "0000" "0e660000" "10000000" "000102030405060708090a0b0c0d0e0f");

        EXPECT_TRUE(aes.SetKey(kFipsKey.data()));
        EXPECT_EQ(crypto.Log(), (Log_{"DestroyKey 1", "ImportKey provider 0 28", "SetKeyParam 2 4 2"}));

        Bytes buffer(48, 0);
        size_t capacity = buffer.size();
        EXPECT_TRUE(aes.Encrypt(kFipsPlain.data(), 16, buffer.data(), &capacity));
        EXPECT_EQ(capacity, 16u);
        capacity = buffer.size();
        EXPECT_TRUE(aes.Decrypt(kFipsPlain.data(), 16, buffer.data(), &capacity));
        EXPECT_EQ(capacity, 48u) << "Decrypt leaves the capacity";
        EXPECT_EQ(crypto.Log(), (Log_{"Encrypt 2 final 0 16 in 48", "Decrypt 2 final 0 16"}));

        // In place: the data length third, the buffer size read only when encrypting.
        size_t produced = 0;
        EXPECT_TRUE(aes.EncryptInPlace(buffer.data(), 48, 32, &produced));
        EXPECT_EQ(produced, 32u);
        EXPECT_TRUE(aes.DecryptInPlace(buffer.data(), 0, 32));
        EXPECT_EQ(crypto.Log(), (Log_{"Encrypt 2 final 0 32 in 48", "Decrypt 2 final 0 32"}));
        EXPECT_FALSE(aes.EncryptInPlace(buffer.data(), 16, 32, &produced)) << "data beyond its buffer";
        EXPECT_FALSE(aes.DecryptInPlace(buffer.data(), 48, 15)) << "a partial block";
        EXPECT_EQ(crypto.Log(), Log_{}) << "refused before the system is asked";

        // A failed import leaves no key.
        crypto.State().importKeyFails = true;
        EXPECT_FALSE(aes.SetKey(kFipsKey.data()));
        EXPECT_EQ(crypto.Log(), (Log_{"DestroyKey 2", "ImportKey provider 0 28"}));
    }
    EXPECT_EQ(crypto.Log(), Log_{}) << "nothing left to destroy";

    // A key that does not take ECB mode is not kept.
    crypto.State().importKeyFails = false;
    crypto.State().setKeyParamFails = true;
    {
        AesAdvapi aes;
        EXPECT_FALSE(aes.SetKey(kFipsKey.data()));
        EXPECT_EQ(crypto.Log(), (Log_{"ImportKey provider 0 28", "SetKeyParam 3 4 2", "DestroyKey 3"}));
    }
    EXPECT_EQ(crypto.Log(), Log_{});
}

TEST(CryptoAesCalls, BcryptKeysAreReplacedWithTheirObjects)
{
    FakeCrypto crypto;
    {
        AesBcrypt aes;
        EXPECT_TRUE(aes.SetKey(kFipsKey.data()));
        EXPECT_EQ(crypto.Log(), (Log_{"GetProperty null ObjectLength 4",
                                      "SetProperty null ChainingMode ChainingModeECB 32",
                                      "ImportKey null null KeyDataBlob object data 300 blob 28"}));
        EXPECT_EQ(Hex(crypto.State().lastBlob),
                  "4b44424d" "01000000" "10000000" "000102030405060708090a0b0c0d0e0f");

        EXPECT_TRUE(aes.SetKey(kFipsKey.data()));
        EXPECT_EQ(crypto.Log().front(), "DestroyKey 1");

        Bytes buffer(48, 0);
        size_t capacity = buffer.size();
        EXPECT_TRUE(aes.Encrypt(kFipsPlain.data(), 16, buffer.data(), &capacity));
        EXPECT_EQ(capacity, 16u);
        capacity = buffer.size();
        EXPECT_TRUE(aes.Decrypt(kFipsPlain.data(), 16, buffer.data(), &capacity));
        EXPECT_EQ(capacity, 48u);
        size_t produced = 0;
        EXPECT_TRUE(aes.EncryptInPlace(buffer.data(), 48, 32, &produced));
        EXPECT_EQ(produced, 32u);
        produced = 99;
        EXPECT_TRUE(aes.DecryptInPlace(buffer.data(), 32, 48, &produced));
        EXPECT_EQ(produced, 99u) << "nothing is reported back";
        EXPECT_EQ(crypto.Log(), (Log_{"Encrypt 2 16 in 48 padding null iv null flags 0",
                                      "Decrypt 2 16 in 16 padding null iv null flags 0",
                                      "Encrypt 2 32 in 48 padding null iv null flags 0",
                                      "Decrypt 2 32 in 32 padding null iv null flags 0"}));
        EXPECT_FALSE(aes.EncryptInPlace(buffer.data(), 16, 32, &produced)) << "data beyond its buffer";
        EXPECT_FALSE(aes.DecryptInPlace(buffer.data(), 15, 48, &produced)) << "a partial block";
        capacity = buffer.size();
        EXPECT_FALSE(aes.Encrypt(kFipsPlain.data(), 15, buffer.data(), &capacity));
        EXPECT_EQ(crypto.Log(), Log_{}) << "refused before the system is asked";

        crypto.State().importKeyFails = true;
        EXPECT_FALSE(aes.SetKey(kFipsKey.data()));
        EXPECT_EQ(crypto.Log().front(), "DestroyKey 2");
        capacity = buffer.size();
        EXPECT_FALSE(aes.Encrypt(kFipsPlain.data(), 16, buffer.data(), &capacity)) << "no key is left";
        crypto.Log();
    }
    EXPECT_EQ(crypto.Log(), Log_{});
}
