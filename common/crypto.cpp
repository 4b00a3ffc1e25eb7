#include "common/crypto.h"

#include <algorithm>
#include <cstring>
#include <new>

AdvapiCryptFunctionTable AdvapiCryptFunctions;
BcryptFunctionTables BcryptFunctions;

namespace {

// The provider and algorithms that the bound entries supply in place of the classes' nulls.
// They stay open for the life of the process: closing them from static destructors, which a
// DLL runs under the loader lock, is not safe.
HCRYPTPROV BoundProvider = 0;
BCRYPT_ALG_HANDLE BoundSha256Algorithm = nullptr;
BCRYPT_ALG_HANDLE BoundAesAlgorithm = nullptr;

BOOL WINAPI CreateHashWithProvider(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key,
                                   DWORD flags, HCRYPTHASH* hash)
{
    return CryptCreateHash(provider ? provider : BoundProvider, algorithm, key, flags, hash);
}

BOOL WINAPI ImportKeyWithProvider(HCRYPTPROV provider, const BYTE* blob, DWORD blobLength,
                                  HCRYPTKEY publicKey, DWORD flags, HCRYPTKEY* key)
{
    return CryptImportKey(provider ? provider : BoundProvider, blob, blobLength, publicKey, flags,
                          key);
}

// The CNG entries that take an algorithm, once per algorithm.
template <BCRYPT_ALG_HANDLE* Algorithm>
struct WithAlgorithm {
    static NTSTATUS WINAPI GetProperty(BCRYPT_HANDLE object, LPCWSTR property, PUCHAR output,
                                       ULONG outputLength, ULONG* resultLength, ULONG flags)
    {
        return BCryptGetProperty(object ? object : *Algorithm, property, output, outputLength,
                                 resultLength, flags);
    }
    static NTSTATUS WINAPI SetProperty(BCRYPT_HANDLE object, LPCWSTR property, PUCHAR input,
                                       ULONG inputLength, ULONG flags)
    {
        return BCryptSetProperty(object ? object : *Algorithm, property, input, inputLength, flags);
    }
    static NTSTATUS WINAPI CreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash,
                                      PUCHAR hashObject, ULONG hashObjectLength, PUCHAR secret,
                                      ULONG secretLength, ULONG flags)
    {
        return BCryptCreateHash(algorithm ? algorithm : *Algorithm, hash, hashObject,
                                hashObjectLength, secret, secretLength, flags);
    }
    static NTSTATUS WINAPI ImportKey(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE importKey,
                                     LPCWSTR blobType, BCRYPT_KEY_HANDLE* key, PUCHAR keyObject,
                                     ULONG keyObjectLength, PUCHAR blob, ULONG blobLength,
                                     ULONG flags)
    {
        return BCryptImportKey(algorithm ? algorithm : *Algorithm, importKey, blobType, key,
                               keyObject, keyObjectLength, blob, blobLength, flags);
    }
};

// A CNG table whose entries that take an algorithm supply the given one.
template <BCRYPT_ALG_HANDLE* Algorithm>
BcryptFunctionTable BoundBcryptTable()
{
    using Supplied = WithAlgorithm<Algorithm>;
    BcryptFunctionTable table;
    table.GetProperty = Supplied::GetProperty;
    table.SetProperty = Supplied::SetProperty;
    table.CreateHash = Supplied::CreateHash;
    table.ImportKey = Supplied::ImportKey;
    table.HashData = BCryptHashData;
    table.FinishHash = BCryptFinishHash;
    table.DestroyHash = BCryptDestroyHash;
    table.Encrypt = BCryptEncrypt;
    table.Decrypt = BCryptDecrypt;
    table.DestroyKey = BCryptDestroyKey;
    return table;
}

struct CryptBinding {
    CryptBinding()
    {
        // Without a provider or algorithm the handles stay null and every call through the
        // entries that supply them fails, as the classes expect of an unusable system.
        if (!CryptAcquireContextW(&BoundProvider, nullptr, nullptr, PROV_RSA_AES,
                                  CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
            BoundProvider = 0;
        if (BCryptOpenAlgorithmProvider(&BoundSha256Algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
            BoundSha256Algorithm = nullptr;
        if (BCryptOpenAlgorithmProvider(&BoundAesAlgorithm, BCRYPT_AES_ALGORITHM, nullptr, 0) < 0)
            BoundAesAlgorithm = nullptr;

        AdvapiCryptFunctionTable& advapi = AdvapiCryptFunctions;
        advapi.CreateHash = CreateHashWithProvider;
        advapi.HashData = CryptHashData;
        advapi.GetHashParam = CryptGetHashParam;
        advapi.DestroyHash = CryptDestroyHash;
        advapi.DestroyKey = CryptDestroyKey;
        advapi.Decrypt = CryptDecrypt;
        advapi.Encrypt = CryptEncrypt;
        advapi.SetKeyParam = CryptSetKeyParam;
        advapi.ImportKey = ImportKeyWithProvider;

        BcryptFunctions.sha256 = BoundBcryptTable<&BoundSha256Algorithm>();
        BcryptFunctions.aes = BoundBcryptTable<&BoundAesAlgorithm>();
    }
};

bool Succeeded(NTSTATUS status)
{
    return status >= 0;
}

// The table functions take 32-bit counts: longer inputs are handed over in pieces. An empty
// input is still one call.
template <typename HashPiece>
void HashInPieces(const void* data, size_t length, HashPiece hashPiece)
{
    constexpr size_t kLargestPiece = 0x80000000u;
    auto* bytes = static_cast<const uint8_t*>(data);
    do {
        const size_t piece = std::min(length, kLargestPiece);
        hashPiece(bytes, static_cast<ULONG>(piece));
        bytes += piece;
        length -= piece;
    } while (length > 0);
}

void HashWithAdvapi(HCRYPTHASH hash, const void* data, size_t length)
{
    HashInPieces(data, length, [hash](const uint8_t* piece, ULONG pieceLength) {
        AdvapiCryptFunctions.HashData(hash, piece, pieceLength, 0);
    });
}

std::vector<uint8_t> DigestBytes(const uint8_t* digest, size_t size)
{
    try {
        return std::vector<uint8_t>(digest, digest + size);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

const uint8_t* VectorData(const std::vector<uint8_t>& data)
{
    return data.empty() ? nullptr : data.data();
}

uint8_t* AllocateFromProcessHeap(size_t size)
{
    return static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, size));
}

constexpr size_t kAesKeySize = 16;

// CryptoAPI's plaintext key blob of an AES-128 key.
struct PlaintextAesKeyBlob {
    BLOBHEADER header;
    DWORD keyLength;
    BYTE key[kAesKeySize];
};
static_assert(sizeof(PlaintextAesKeyBlob) == 28, "the plaintext key blob is 28 bytes");

// CNG's key data blob of an AES-128 key.
struct AesKeyDataBlob {
    BCRYPT_KEY_DATA_BLOB_HEADER header;
    UCHAR key[kAesKeySize];
};
static_assert(sizeof(AesKeyDataBlob) == 28, "the key data blob is 28 bytes");

constexpr size_t kAesBlockSize = 16;

// Without padding only whole blocks can be processed; the check is made here as well, since not
// every provider refuses a partial block (and one that does not would write a whole block).
bool IsWholeBlocks(size_t length)
{
    return length % kAesBlockSize == 0;
}

// The copying forms refuse partial blocks, lengths beyond the destination and lengths beyond the
// 32-bit counts of the table functions.
bool CopyForCipher(const void* source, size_t length, void* destination, const size_t* capacity)
{
    if (!capacity || !IsWholeBlocks(length) || length > *capacity || length > MAXDWORD)
        return false;
    if (length > 0)
        std::memmove(destination, source, length);
    return true;
}

DWORD ClampToDword(size_t value)
{
    return static_cast<DWORD>(std::min<size_t>(value, MAXDWORD));
}

}  // namespace

void BindCryptFunctions()
{
    static const CryptBinding binding;
    (void)binding;
}

bool BaseHash::IsSupported() const
{
    return true;
}

// Sha1

Sha1::Sha1()
{
    BindCryptFunctions();
    CreateHashObject();
}

Sha1::~Sha1()
{
    if (hash_)
        AdvapiCryptFunctions.DestroyHash(hash_);
}

void Sha1::CreateHashObject()
{
    if (!AdvapiCryptFunctions.CreateHash(0, CALG_SHA1, 0, 0, &hash_))
        hash_ = 0;
}

Sha1& Sha1::Update(const std::vector<uint8_t>& data)
{
    if (!data.empty())
        Update(data.data(), data.size());
    return *this;
}

Sha1& Sha1::Update(const void* data, size_t length)
{
    if (length == 0)
        return *this;
    if (!hash_)
        CreateHashObject();
    if (hash_)
        HashWithAdvapi(hash_, data, length);
    return *this;
}

std::vector<uint8_t> Sha1::Finish()
{
    if (hash_) {
        DWORD length = sizeof digest_;
        AdvapiCryptFunctions.GetHashParam(hash_, HP_HASHVAL, digest_, &length, 0);
        AdvapiCryptFunctions.DestroyHash(hash_);
        hash_ = 0;
    }
    return DigestBytes(digest_, sizeof digest_);
}

// Sha2Advapi

Sha2Advapi::Sha2Advapi()
{
    BindCryptFunctions();
    if (!AdvapiCryptFunctions.CreateHash(0, CALG_SHA_256, 0, 0, &hash_))
        hash_ = 0;
}

Sha2Advapi::~Sha2Advapi()
{
    if (hash_)
        AdvapiCryptFunctions.DestroyHash(hash_);
}

Sha2Advapi& Sha2Advapi::Update(const std::vector<uint8_t>& data)
{
    return Update(VectorData(data), data.size());
}

Sha2Advapi& Sha2Advapi::Update(const void* data, size_t length)
{
    if (hash_)
        HashWithAdvapi(hash_, data, length);
    return *this;
}

std::vector<uint8_t> Sha2Advapi::Finish()
{
    if (!hash_)
        return {};
    DWORD size = 0;
    DWORD sizeLength = sizeof size;
    if (AdvapiCryptFunctions.GetHashParam(hash_, HP_HASHSIZE, reinterpret_cast<BYTE*>(&size),
                                          &sizeLength, 0) &&
        size > 0) {
        // Never more than the buffer holds, whatever size the provider claims.
        DWORD length = std::min<DWORD>(size, sizeof digest_);
        AdvapiCryptFunctions.GetHashParam(hash_, HP_HASHVAL, digest_, &length, 0);
    }
    AdvapiCryptFunctions.DestroyHash(hash_);
    hash_ = 0;
    return DigestBytes(digest_, sizeof digest_);
}

bool Sha2Advapi::IsSupported() const
{
    HCRYPTHASH probe = 0;
    if (!AdvapiCryptFunctions.CreateHash(0, CALG_SHA_256, 0, 0, &probe) || !probe)
        return false;
    AdvapiCryptFunctions.DestroyHash(probe);
    return true;
}

// Sha2Bcrypt

Sha2Bcrypt::Sha2Bcrypt()
{
    BindCryptFunctions();
    const BcryptFunctionTable& cng = BcryptFunctions.sha256;
    cng.GetProperty(nullptr, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&hashObjectLength_),
                    sizeof hashObjectLength_, &resultCount_, 0);
    hashObject_.reset(AllocateFromProcessHeap(hashObjectLength_));
    cng.GetProperty(nullptr, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&digestLength_),
                    sizeof digestLength_, &resultCount_, 0);
    digest_.reset(AllocateFromProcessHeap(digestLength_));
    if (hashObject_ && digest_ &&
        !Succeeded(cng.CreateHash(nullptr, &hash_, hashObject_.get(), hashObjectLength_, nullptr, 0, 0)))
        hash_ = nullptr;
}

Sha2Bcrypt::~Sha2Bcrypt()
{
    // The hash goes before the buffer that holds its object.
    if (hash_)
        BcryptFunctions.sha256.DestroyHash(hash_);
}

Sha2Bcrypt& Sha2Bcrypt::Update(const std::vector<uint8_t>& data)
{
    return Update(VectorData(data), data.size());
}

Sha2Bcrypt& Sha2Bcrypt::Update(const void* data, size_t length)
{
    if (hash_) {
        HashInPieces(data, length, [this](const uint8_t* piece, ULONG pieceLength) {
            BcryptFunctions.sha256.HashData(hash_, const_cast<PUCHAR>(piece), pieceLength, 0);
        });
    }
    return *this;
}

std::vector<uint8_t> Sha2Bcrypt::Finish()
{
    constexpr size_t kSha256Size = 32;
    // A digest buffer that the length query sized for another algorithm is not read beyond.
    if (!hash_ || !digest_ || digestLength_ < kSha256Size)
        return {};
    std::memset(digest_.get(), 0, digestLength_);
    if (!Succeeded(BcryptFunctions.sha256.FinishHash(hash_, digest_.get(), digestLength_, 0)))
        return {};
    return DigestBytes(digest_.get(), kSha256Size);
}

bool Sha2Bcrypt::IsSupported() const
{
    return Sha2Bcrypt().HasHash();
}

std::unique_ptr<BaseHash> CreateSha1()
{
    return std::unique_ptr<BaseHash>(new (std::nothrow) Sha1());
}

// AesAdvapi

AesAdvapi::AesAdvapi()
{
    BindCryptFunctions();
}

AesAdvapi::~AesAdvapi()
{
    DestroyKey();
}

void AesAdvapi::DestroyKey()
{
    if (key_)
        AdvapiCryptFunctions.DestroyKey(key_);
    key_ = 0;
}

bool AesAdvapi::SetKey(const uint8_t* key)
{
    DestroyKey();
    PlaintextAesKeyBlob blob = {};
    blob.header.bType = PLAINTEXTKEYBLOB;
    blob.header.bVersion = CUR_BLOB_VERSION;
    blob.header.reserved = 0;
    blob.header.aiKeyAlg = CALG_AES_128;
    blob.keyLength = kAesKeySize;
    std::memcpy(blob.key, key, kAesKeySize);
    if (!AdvapiCryptFunctions.ImportKey(0, reinterpret_cast<const BYTE*>(&blob), sizeof blob, 0, 0,
                                        &key_)) {
        key_ = 0;
        return false;
    }
    // A key that cannot be switched to ECB would encrypt in another mode: it is not kept.
    const DWORD mode = CRYPT_MODE_ECB;
    if (!AdvapiCryptFunctions.SetKeyParam(key_, KP_MODE, reinterpret_cast<const BYTE*>(&mode), 0)) {
        DestroyKey();
        return false;
    }
    return true;
}

bool AesAdvapi::Encrypt(const void* source, size_t length, void* destination, size_t* capacity)
{
    if (!CopyForCipher(source, length, destination, capacity))
        return false;
    DWORD produced = static_cast<DWORD>(length);
    const BOOL ok = AdvapiCryptFunctions.Encrypt(key_, 0, FALSE, 0, static_cast<BYTE*>(destination),
                                                 &produced, ClampToDword(*capacity));
    *capacity = produced;
    return ok != FALSE;
}

bool AesAdvapi::Decrypt(const void* source, size_t length, void* destination, size_t* capacity)
{
    if (!CopyForCipher(source, length, destination, capacity))
        return false;
    DWORD produced = static_cast<DWORD>(length);
    return AdvapiCryptFunctions.Decrypt(key_, 0, FALSE, 0, static_cast<BYTE*>(destination),
                                        &produced) != FALSE;
}

bool AesAdvapi::EncryptInPlace(void* data, uint32_t bufferSize, uint32_t dataLength, size_t* produced)
{
    if (!IsWholeBlocks(dataLength) || dataLength > bufferSize)
        return false;
    DWORD length = dataLength;
    const BOOL ok = AdvapiCryptFunctions.Encrypt(key_, 0, FALSE, 0, static_cast<BYTE*>(data),
                                                 &length, bufferSize);
    if (produced)
        *produced = length;
    return ok != FALSE;
}

bool AesAdvapi::DecryptInPlace(void* data, uint32_t, uint32_t dataLength)
{
    if (!IsWholeBlocks(dataLength))
        return false;
    DWORD length = dataLength;
    return AdvapiCryptFunctions.Decrypt(key_, 0, FALSE, 0, static_cast<BYTE*>(data), &length) != FALSE;
}

// AesBcrypt

AesBcrypt::AesBcrypt()
{
    BindCryptFunctions();
}

AesBcrypt::~AesBcrypt()
{
    DestroyKey();
}

void AesBcrypt::DestroyKey()
{
    // The key goes before the buffer that holds its object.
    if (key_)
        BcryptFunctions.aes.DestroyKey(key_);
    key_ = nullptr;
    keyObject_.reset();
}

bool AesBcrypt::SetKey(const uint8_t* key)
{
    DestroyKey();
    const BcryptFunctionTable& cng = BcryptFunctions.aes;
    ULONG objectLength = 0;
    ULONG resultCount = 0;
    if (!Succeeded(cng.GetProperty(nullptr, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                                   sizeof objectLength, &resultCount, 0)))
        return false;
    wchar_t chainingMode[] = BCRYPT_CHAIN_MODE_ECB;  // 32 bytes with the terminating NUL
    if (!Succeeded(cng.SetProperty(nullptr, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(chainingMode),
                                   sizeof chainingMode, 0)))
        return false;
    keyObject_.reset(AllocateFromProcessHeap(objectLength));
    if (!keyObject_)
        return false;
    AesKeyDataBlob blob = {};
    blob.header.dwMagic = BCRYPT_KEY_DATA_BLOB_MAGIC;
    blob.header.dwVersion = BCRYPT_KEY_DATA_BLOB_VERSION1;
    blob.header.cbKeyData = kAesKeySize;
    std::memcpy(blob.key, key, kAesKeySize);
    if (!Succeeded(cng.ImportKey(nullptr, nullptr, BCRYPT_KEY_DATA_BLOB, &key_, keyObject_.get(),
                                 objectLength, reinterpret_cast<PUCHAR>(&blob), sizeof blob, 0))) {
        key_ = nullptr;
        keyObject_.reset();
        return false;
    }
    return true;
}

namespace {

// One ECB pass of BCryptEncrypt or BCryptDecrypt (same shape) over a buffer, in place.
bool RunCngCipher(decltype(&::BCryptEncrypt) cipher, BCRYPT_KEY_HANDLE key, void* data,
                  ULONG inputLength, ULONG outputSize, size_t* produced)
{
    auto* bytes = static_cast<PUCHAR>(data);
    ULONG length = 0;
    const NTSTATUS status =
        cipher(key, bytes, inputLength, nullptr, nullptr, 0, bytes, outputSize, &length, 0);
    if (produced)
        *produced = length;
    return Succeeded(status);
}

}  // namespace

bool AesBcrypt::Encrypt(const void* source, size_t length, void* destination, size_t* capacity)
{
    return CopyForCipher(source, length, destination, capacity) &&
           RunCngCipher(BcryptFunctions.aes.Encrypt, key_, destination, static_cast<ULONG>(length),
                        ClampToDword(*capacity), capacity);
}

bool AesBcrypt::Decrypt(const void* source, size_t length, void* destination, size_t* capacity)
{
    return CopyForCipher(source, length, destination, capacity) &&
           RunCngCipher(BcryptFunctions.aes.Decrypt, key_, destination, static_cast<ULONG>(length),
                        static_cast<ULONG>(length), nullptr);
}

bool AesBcrypt::EncryptInPlace(void* data, uint32_t bufferSize, uint32_t dataLength, size_t* produced)
{
    return IsWholeBlocks(dataLength) && dataLength <= bufferSize &&
           RunCngCipher(BcryptFunctions.aes.Encrypt, key_, data, dataLength, bufferSize, produced);
}

bool AesBcrypt::DecryptInPlace(void* data, uint32_t length, uint32_t, size_t*)
{
    return IsWholeBlocks(length) &&
           RunCngCipher(BcryptFunctions.aes.Decrypt, key_, data, length, length, nullptr);
}
