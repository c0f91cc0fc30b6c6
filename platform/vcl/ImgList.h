#pragma once
// A list of equally sized pictures, drawn by index.

#include "canvas/Canvas.h"

#include <QList>
#include <QPixmap>

class TImageList {
public:
    TImageList(int Width = 16, int Height = 16) : m_width(Width), m_height(Height) {}

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Count() const { return int(m_images.size()); }
    int Add(const QPixmap &Image)
    {
        m_images.append(Image.scaled(m_width, m_height));
        return Count() - 1;
    }
    QPixmap Image(int Index) const { return m_images.value(Index); }
    // Draws picture Index with its top-left at (X, Y); an index outside the list draws nothing.
    void Draw(TCanvas &Canvas, int X, int Y, int Index) const
    {
        if (Index >= 0 && Index < Count())
            Canvas.Draw(X, Y, m_images[Index]);
    }

private:
    int m_width;
    int m_height;
    QList<QPixmap> m_images;
};
