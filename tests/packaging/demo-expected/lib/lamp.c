/* lamp.c - switches the hall lamp on */
#include <stdio.h>

static int brightness(void)
{
    return 75;
}

int main(void)
{
    printf("lamp on\n");
    fflush(stdout);
    printf("brightness %d\n", brightness());
    return 0;
}
