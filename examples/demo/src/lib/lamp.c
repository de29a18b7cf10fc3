/* lamp.c - switches the hall lamp on */
#include <stdio.h>

static int brightness(void)
{
    return 40;
}

int main(void)
{
    printf("lamp on\n");
    printf("brightness %d\n", brightness());
    return 0;
}
