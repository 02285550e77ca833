// The least a program can do: start and exit.  bench/run measures meses
// against it.

int main()
{
    return 0;
}
