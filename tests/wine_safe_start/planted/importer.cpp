// The control of the planted-DLL tests: a program that names bcrypt.dll in its import table
// and sets no DLL search path, as the desktop program once did. Beside the planted DLL, it
// must load that DLL, or the tests could not tell a safe program from a harmless plant.
#include <windows.h>
#include <bcrypt.h>

int wmain() {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    NTSTATUS status = BCryptOpenAlgorithmProvider(&algorithm, L"SHA256", nullptr, 0);
    if (status >= 0) BCryptCloseAlgorithmProvider(algorithm, 0);
    return 0;
}
