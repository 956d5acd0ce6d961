#pragma once

#include <QTextCursor>
#include <QTextDocument>

// A position in a text document that follows the document's own changes: when the oldest lines
// drop out at the top (a maximum block count), it moves back with the text it stood at, and it
// never passes the end. Text inserted exactly at it leaves it where it is. Reads and assigns as an
// int.
class DocumentPosition {
public:
    explicit DocumentPosition(QTextDocument* document) : cursor(document)
    {
        cursor.setKeepPositionOnInsert(true);
    }

    operator int() const { return cursor.position(); }
    DocumentPosition& operator=(int position)
    {
        QTextCursor end(cursor.document());
        end.movePosition(QTextCursor::End);
        cursor.setPosition(qBound(0, position, end.position()));
        return *this;
    }
    DocumentPosition& operator=(const DocumentPosition& other) { return *this = int(other); }
    DocumentPosition(const DocumentPosition&) = delete;

private:
    QTextCursor cursor;
};
