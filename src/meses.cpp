// meses: list the names of the months in Portuguese.

#include <cerrno>
#include <cstdio>
#include <cstring>

// Print the name of month m, 1 to 12, or an error line for any other number.
void ExibeMes(int m)
{
    // Slot 0 is never printed: it lets the month number index the table as it is.
    static const char *const mes[13] = {
        "",      "janeiro", "fevereiro", "marco",   "abril",    "maio",     "junho",
        "julho", "agosto",  "setembro",  "outubro", "novembro", "dezembro",
    };

    if (m >= 1 && m <= 12)
        std::printf("%s\n", mes[m]);
    else
        std::printf("Valor ilegal para numero de mes\n");
}

// Print month number 0, which is no month and gives the error line, then the
// twelve month names, one per line.  Arguments and standard input are ignored.
// Exit 1, with a message on standard error, if the list did not reach standard
// output.
int main()
{
    for (int i = 0; i <= 12; i++)
        ExibeMes(i);

    // A write that failed as a line was printed, as on a terminal, leaves the
    // error flag set; into a pipe or a file the whole list waits in the buffer,
    // and a failure shows only when fclose writes it.
    bool failed = std::ferror(stdout) != 0;
    if (std::fclose(stdout) != 0)
        failed = true;
    if (failed) {
        std::fprintf(stderr, "meses: erro de escrita: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
