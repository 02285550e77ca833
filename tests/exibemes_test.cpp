// Calls ExibeMes with month numbers inside and outside 1 to 12 and checks that
// each call prints exactly its one line.

#include <climits>
#include <cstdio>
#include <cstring>

void ExibeMes(int m);

namespace {

const char error_line[] = "Valor ilegal para numero de mes\n";

struct Case {
    int m;
    const char *line;
};

const Case cases[] = {
    {1, "janeiro\n"}, {3, "marco\n"},   {12, "dezembro\n"},    {0, error_line},
    {-1, error_line}, {13, error_line}, {INT_MIN, error_line}, {INT_MAX, error_line},
};

// Prints s on standard error with its newlines made visible.
void show(const char *s)
{
    for (; *s != '\0'; s++) {
        if (*s == '\n')
            std::fputs("\\n", stderr);
        else
            std::fputc(*s, stderr);
    }
}

} // namespace

int main()
{
    // ExibeMes prints on standard output, so each call goes into a file of its
    // own that is then read back.
    const char *path = "exibemes_test.out";
    int failed = 0;

    for (const Case &c : cases) {
        if (std::freopen(path, "w+", stdout) == nullptr) {
            std::perror(path);
            return 1;
        }
        ExibeMes(c.m);
        char got[2 * sizeof error_line] = {};
        if (std::fflush(stdout) != 0 || std::fseek(stdout, 0, SEEK_SET) != 0) {
            std::perror(path);
            return 1;
        }
        std::size_t n = std::fread(got, 1, sizeof got - 1, stdout);
        if (n != std::strlen(c.line) || std::memcmp(got, c.line, n) != 0) {
            std::fprintf(stderr, "FAIL ExibeMes(%d) printed \"", c.m);
            show(got);
            std::fputs("\", want \"", stderr);
            show(c.line);
            std::fputs("\"\n", stderr);
            failed = 1;
        }
    }
    std::fclose(stdout);
    std::remove(path);
    return failed;
}
